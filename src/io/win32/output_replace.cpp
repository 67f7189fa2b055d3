// Putting a finished output in place on Windows. The partial file is marked
// to be deleted when its last handle closes, so that even a killed process
// leaves nothing; a second handle, kept here, holds it while the join closes
// its own. The mark is cleared just before MoveFileExW puts the file over the
// output, which MOVEFILE_WRITE_THROUGH makes wait until the move is on the disk.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "io/win32/win32_api.h"

namespace reelknit {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// An indexer or a virus scanner may hold the old output open for a moment:
/// the move is tried again for about two seconds before the join fails.
constexpr int MOVE_ATTEMPTS = 20;
constexpr std::chrono::milliseconds MOVE_PAUSE{100};

/// The handle that holds each partial file of this process, by its path.
std::mutex g_keepers_lock;
std::map<std::string, HANDLE> g_keepers;

HANDLE take_keeper(const std::string& path) {
  std::lock_guard lock(g_keepers_lock);
  const auto found = g_keepers.find(path);
  if (found == g_keepers.end()) return INVALID_HANDLE_VALUE;
  const HANDLE keeper = found->second;
  g_keepers.erase(found);
  return keeper;
}

bool mark_for_deletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool is_locked(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

}  // namespace

Result<std::unique_ptr<File>> create_new_file(const std::string& path) {
  const std::wstring name = win32::api_path(path);
  const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, SHARE_ALL, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32::last_error(path);
  auto file = std::make_unique<win32::Win32File>(handle);
  // Opened before the mark is set: a file marked for deletion takes no new handle.
  const HANDLE keeper = ::CreateFileW(name.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  if (keeper == INVALID_HANDLE_VALUE) {
    Error error = win32::last_error(path);
    (void)mark_for_deletion(handle, true);
    return error;
  }
  if (!mark_for_deletion(keeper, true)) {
    Error error = win32::last_error(path);
    ::CloseHandle(keeper);
    file.reset();
    ::DeleteFileW(name.c_str());
    return error;
  }
  std::lock_guard lock(g_keepers_lock);
  g_keepers[path] = keeper;
  return std::unique_ptr<File>(std::move(file));
}

std::string resolve_links(const std::string& path) {
  // MoveFileExW replaces a symbolic link itself, not its target; such links
  // are rare on Windows, and the join writes where it was told.
  return path;
}

Status rename_file(const std::string& from, const std::string& to) {
  if (const HANDLE keeper = take_keeper(from); keeper != INVALID_HANDLE_VALUE) {
    const bool kept = mark_for_deletion(keeper, false);
    const DWORD code = ::GetLastError();
    ::CloseHandle(keeper);
    if (!kept) return win32::error_of(code, to);
  }
  const std::wstring source = win32::api_path(from);
  const std::wstring target = win32::api_path(to);
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return success();
    const DWORD code = ::GetLastError();
    if (!is_locked(code) || attempt == MOVE_ATTEMPTS) return win32::error_of(code, to);
    std::this_thread::sleep_for(MOVE_PAUSE);
  }
}

Status remove_file(const std::string& path) {
  const HANDLE keeper = take_keeper(path);
  // The mark deletes a partial file as its last handle closes.
  if (keeper != INVALID_HANDLE_VALUE) ::CloseHandle(keeper);
  if (::DeleteFileW(win32::api_path(path).c_str())) return success();
  const DWORD code = ::GetLastError();
  if (keeper != INVALID_HANDLE_VALUE && (code == ERROR_FILE_NOT_FOUND || code == ERROR_ACCESS_DENIED))
    return success();
  return win32::error_of(code, path);
}

Status sync_folder(const std::string&) {
  // MOVEFILE_WRITE_THROUGH returned only once the new name was on the disk.
  return success();
}

}  // namespace reelknit
