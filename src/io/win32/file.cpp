// Files on Windows: CreateFileW, ReadFile, WriteFile, SetFilePointerEx,
// GetFileInformationByHandle, FlushFileBuffers. Binary throughout, with
// 64-bit sizes and offsets; nothing goes through the C runtime's text mode.
#include <algorithm>
#include <limits>

#include "io/win32/win32_api.h"
#include "io/windows_path.h"

namespace reelknit {
namespace win32 {

std::wstring api_path(const std::string& path) {
  // Paths shorter than LONG_PATH_FROM, or already verbatim, go to the API as given; longer ones
  // are first made absolute.
  if (path.size() < LONG_PATH_FROM || is_verbatim_windows_path(path)) return wide(path);
  const std::wstring given = wide(path);
  // The first call, with no buffer, returns the size needed including the terminating null, and
  // the second returns the length without it. A result at or above needed means the path changed
  // between the calls, so the given path is used.
  const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return given;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return given;
  full.resize(length);
  // The absolute path goes back through UTF-8 for long_windows_path and is then widened again for
  // the API.
  return wide(long_windows_path(narrow(full)));
}

Result<FileStatus> status_of_handle(HANDLE handle) {
  FileStatus status;
  // Character devices and pipes return with only their type set; only disk files are asked for
  // size and identity.
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR: status.type = FileType::CharacterDevice; return status;
    case FILE_TYPE_PIPE: status.type = FileType::NamedPipe; return status;
    case FILE_TYPE_DISK: break;
    default:
      // GetFileType returns FILE_TYPE_UNKNOWN both for a type it does not know and on failure, and
      // only the last error tells the two apart.
      if (::GetLastError() != NO_ERROR) return last_error();
      status.type = FileType::Other;
      return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  // Size and file index each come as two 32-bit halves joined high over low; the volume serial
  // number and file index together stand in for device and inode.
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Directory : FileType::Regular;
  if (status.type == FileType::Directory) status.size = 0;
  return status;
}

Win32File::~Win32File() {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

Result<std::size_t> Win32File::read_some(std::span<std::uint8_t> buffer) {
  // ReadFile takes a DWORD count, so one call reads at most 1 GiB; a caller wanting more gets a
  // short count and calls again.
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(handle_, buffer.data(), want, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writer is gone has ended, as a file at its end has.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return error_of(code);
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> Win32File::write_some(std::span<const std::uint8_t> bytes) {
  const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  DWORD put = 0;
  if (!::WriteFile(handle_, bytes.data(), want, &put, nullptr)) return last_error();
  return static_cast<std::size_t>(put);
}

Result<std::uint64_t> Win32File::seek(SeekFrom target) {
  LARGE_INTEGER distance{};
  DWORD method = FILE_BEGIN;
  switch (target.origin) {
    case SeekFrom::Origin::Start:
      // An unsigned start position above LONGLONG's maximum cannot be passed to SetFilePointerEx
      // and is refused as an invalid parameter.
      if (target.position > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()))
        return error_of(ERROR_INVALID_PARAMETER);
      distance.QuadPart = static_cast<LONGLONG>(target.position);
      break;
    case SeekFrom::Origin::Current:
      method = FILE_CURRENT;
      distance.QuadPart = target.offset;
      break;
    case SeekFrom::Origin::End:
      method = FILE_END;
      distance.QuadPart = target.offset;
      break;
  }
  LARGE_INTEGER moved{};
  if (!::SetFilePointerEx(handle_, distance, &moved, method)) return last_error();
  return static_cast<std::uint64_t>(moved.QuadPart);
}

Result<FileStatus> Win32File::status() { return status_of_handle(handle_); }

Status Win32File::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return error_of(ERROR_INVALID_HANDLE);
  // The member is cleared before CloseHandle, so neither a failed close nor the destructor closes
  // the handle twice, and a second close() reports ERROR_INVALID_HANDLE.
  const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  if (!::CloseHandle(handle)) return last_error();
  return success();
}

Status Win32File::sync() {
  if (!::FlushFileBuffers(handle_)) return last_error();
  return success();
}

}  // namespace win32

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<std::unique_ptr<File>> open_path(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                                        DWORD flags) {
  const HANDLE handle =
      ::CreateFileW(win32::api_path(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32::last_error(path);
  return std::unique_ptr<File>(std::make_unique<win32::Win32File>(handle));
}

}  // namespace

Result<FileStatus> status_of_path(const std::string& path) {
  // No access asked, only attributes: a file another program holds open still
  // answers. FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened at all.
  const HANDLE handle = ::CreateFileW(win32::api_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32::last_error(path);
  auto status = win32::status_of_handle(handle);
  ::CloseHandle(handle);
  // The error is tied to the path here, since status_of_handle knows only the handle.
  if (!status) return status.error().on_path(path);
  return status;
}

Result<std::unique_ptr<File>> open_for_reading(const std::string& path) {
  // Looked at before it is opened: a pipe's server waits for its client.
  REELKNIT_ASSIGN_OR_RETURN(const FileStatus named, status_of_path(path));
  REELKNIT_TRY(refuse_unless_regular(path, named.type));
  REELKNIT_ASSIGN_OR_RETURN(std::unique_ptr<File> file,
                            open_path(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
  // Checked again on the opened handle, since the path may name another kind of file by the time
  // it is opened.
  auto opened = file->status();
  if (!opened) return opened.error().on_path(path);
  REELKNIT_TRY(refuse_unless_regular(path, opened->type));
  return file;
}

Result<std::unique_ptr<File>> create_for_writing(const std::string& path) {
  // CREATE_ALWAYS truncates an existing file; while this handle is open, other handles may only
  // read it.
  return open_path(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

}  // namespace reelknit
