// What the Win32 files of the backend share: the wide text of the API, the
// errors of GetLastError, and the file behind a HANDLE. Only io/win32 sees it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "io/file.h"
#include "reelknit/error.h"

namespace reelknit::win32 {

/// UTF-8 as the wide calls take it, and back.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

/// `path` as the wide calls take it: as it is where it is short ('/' and '\'
/// both work), else full and in its long form ("\\?\C:\...", "\\?\UNC\..."),
/// which no MAX_PATH limits.
std::wstring api_path(const std::string& path);

/// The error of Win32 code `code` with the system's own text (FormatMessageW),
/// told of `path` where there is one.
Error error_of(DWORD code, const std::string& path = {});
/// error_of(GetLastError(), path).
Error last_error(const std::string& path = {});

inline HANDLE handle_of(FileHandle handle) { return reinterpret_cast<HANDLE>(handle.value); }
inline FileHandle file_handle(HANDLE handle) { return FileHandle{reinterpret_cast<std::intptr_t>(handle)}; }

/// What the file behind `handle` is, with its size and its volume and index
/// (which tell two names of one file apart from two files).
Result<FileStatus> status_of_handle(HANDLE handle);

/// A file opened with CreateFileW: binary, 64-bit offsets; closed on
/// destruction if not closed before.
class Win32File final : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override;
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  Result<std::uint64_t> seek(SeekFrom target) override;
  Result<FileStatus> status() override;
  Status close() override;
  Status sync() override;
  FileHandle native_handle() const override { return file_handle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace reelknit::win32
