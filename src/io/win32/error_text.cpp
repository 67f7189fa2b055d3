// Win32 errors with the system's own words, and the refusals the program
// makes told as Windows would tell them.
#include "io/win32/win32_api.h"
#include "io/win32_error_kind.h"
#include "io/text_encoding.h"

namespace reelknit {
namespace win32 {

// The codes the program looks for are the system's.
static_assert(win32_code::FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND);
static_assert(win32_code::ACCESS_DENIED == ERROR_ACCESS_DENIED);
static_assert(win32_code::SHARING_VIOLATION == ERROR_SHARING_VIOLATION);
static_assert(win32_code::HANDLE_DISK_FULL == ERROR_HANDLE_DISK_FULL);
static_assert(win32_code::DISK_FULL == ERROR_DISK_FULL);
static_assert(win32_code::FILE_EXISTS == ERROR_FILE_EXISTS);
static_assert(win32_code::ALREADY_EXISTS == ERROR_ALREADY_EXISTS);
static_assert(win32_code::FILENAME_EXCED_RANGE == ERROR_FILENAME_EXCED_RANGE);
static_assert(win32_code::NOT_SUPPORTED == ERROR_NOT_SUPPORTED);
static_assert(win32_code::OPERATION_ABORTED == ERROR_OPERATION_ABORTED);
static_assert(win32_code::DIRECTORY == ERROR_DIRECTORY);

std::wstring wide(std::string_view utf8) {
  const std::u16string text = utf16_from_utf8(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view text) {
  return utf8_from_utf16(std::u16string(text.begin(), text.end()));
}

Error error_of(DWORD code, const std::string& path) {
  wchar_t buffer[512];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : "";
  // The system's text ends its sentence and its line; a message goes on after it.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return Error::from_system(kind_of_win32_error(code), static_cast<int>(code), std::move(text), path);
}

Error last_error(const std::string& path) { return error_of(::GetLastError(), path); }

}  // namespace win32

Error is_a_directory_error(const std::string& path) {
  // Windows has no code of its own for it (opening a folder is "Access is denied").
  return Error(ErrorKind::IsADirectory, path.empty() ? "Is a directory" : path + ": Is a directory");
}

Error not_found_error(const std::string& path) { return win32::error_of(ERROR_FILE_NOT_FOUND, path); }

Error already_exists_error(const std::string& path) { return win32::error_of(ERROR_FILE_EXISTS, path); }

bool is_name_too_long(const Error& error) { return error.os_error() == ERROR_FILENAME_EXCED_RANGE; }

}  // namespace reelknit
