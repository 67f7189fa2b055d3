// Standard output and error on Windows: WriteConsoleW to a console window, so
// that names in every script show right whatever its code page, and the
// UTF-8 bytes themselves, through WriteFile, to a pipe or file.
#include <algorithm>
#include <optional>

#include "io/console.h"
#include "io/win32/win32_api.h"

namespace reelknit {
namespace {

HANDLE handle_of(ConsoleStream stream) {
  return ::GetStdHandle(stream == ConsoleStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

/// The first failed write of each stream: once one write is lost, nothing
/// later tells the reader a whole story.
std::optional<Error> g_failures[2];

std::optional<Error>& failure_of(ConsoleStream stream) { return g_failures[stream == ConsoleStream::Out ? 0 : 1]; }

Error error_of_nothing_written() { return Error(ErrorKind::WriteZero, "failed to write whole buffer"); }

Status write_all(HANDLE handle, std::string_view text) {
  if (is_console(handle)) {
    const std::wstring wide = win32::wide(text);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD put = 0;
      const auto want = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      if (!::WriteConsoleW(handle, wide.data() + done, want, &put, nullptr)) return win32::last_error();
      if (put == 0) return error_of_nothing_written();
      done += put;
    }
    return success();
  }
  for (std::size_t done = 0; done < text.size();) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (!::WriteFile(handle, text.data() + done, want, &put, nullptr)) return win32::last_error();
    if (put == 0) return error_of_nothing_written();
    done += put;
  }
  return success();
}

}  // namespace

Status write_console(ConsoleStream stream, std::string_view text) {
  if (failure_of(stream)) return *failure_of(stream);
  if (text.empty()) return success();
  const HANDLE handle = handle_of(stream);
  // No stream at all (a program started without one) takes the text and drops it.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return success();
  if (Status written = write_all(handle, text); !written) {
    failure_of(stream) = written.error();
    return written;
  }
  return success();
}

Status flush_console(ConsoleStream stream) {
  // Nothing is buffered: every write went to the system at once.
  if (failure_of(stream)) return *failure_of(stream);
  return success();
}

bool is_terminal(ConsoleStream stream) { return is_console(handle_of(stream)); }

bool alone_on_console() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_enter(std::string_view prompt) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console(input)) return;
  (void)write_console(ConsoleStream::Out, prompt);
  ::FlushConsoleInputBuffer(input);
  wchar_t typed[64];
  for (;;) {
    DWORD got = 0;
    if (!::ReadConsoleW(input, typed, 64, &got, nullptr) || got == 0) return;
    for (DWORD i = 0; i < got; ++i)
      if (typed[i] == L'\r' || typed[i] == L'\n') return;
  }
}

}  // namespace reelknit
