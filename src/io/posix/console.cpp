// Standard output and error on a POSIX system: the C library's streams.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "io/console.h"

namespace reelknit {
namespace {

std::FILE* file_of(ConsoleStream stream) { return stream == ConsoleStream::Out ? stdout : stderr; }

/// The first failed write of each stream. The C library may drop the buffered
/// bytes when a flush fails, so a later flush alone would not tell.
std::optional<Error> g_failures[2];

std::optional<Error>& failure_of(ConsoleStream stream) { return g_failures[stream == ConsoleStream::Out ? 0 : 1]; }

void note_failure(ConsoleStream stream) {
  if (!failure_of(stream)) failure_of(stream) = Error::from_errno(errno);
}

}  // namespace

Status write_console(ConsoleStream stream, std::string_view text) {
  if (text.empty()) return success();
  if (std::fwrite(text.data(), 1, text.size(), file_of(stream)) != text.size()) note_failure(stream);
  if (failure_of(stream)) return *failure_of(stream);
  return success();
}

Status flush_console(ConsoleStream stream) {
  if (std::fflush(file_of(stream)) != 0) note_failure(stream);
  if (failure_of(stream)) return *failure_of(stream);
  if (std::ferror(file_of(stream))) {
    return Error(ErrorKind::Other, stream == ConsoleStream::Out ? "failed to write to standard output"
                                                                : "failed to write to standard error");
  }
  return success();
}

bool is_terminal(ConsoleStream stream) {
  return ::isatty(stream == ConsoleStream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool alone_on_console() { return false; }

void wait_for_enter(std::string_view) {}

}  // namespace reelknit
