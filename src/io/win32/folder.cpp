// Folders on Windows: FindFirstFileExW and FindNextFileW, and both '\' and '/'
// between names.
#include "io/folder.h"
#include "io/win32/win32_api.h"

namespace reelknit {

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

char preferred_path_separator() { return '\\'; }

Result<std::vector<FolderEntry>> list_folder(const std::string& folder) {
  const std::string opened = folder.empty() ? "." : folder;
  const std::wstring pattern = win32::api_path(join_path(opened, "*"));
  WIN32_FIND_DATAW found{};
  const HANDLE listing = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (listing == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A drive's root holds no "." to find: an empty root finds nothing.
    if (code == ERROR_FILE_NOT_FOUND) return entries;
    return win32::error_of(code, opened);
  }
  do {
    const std::string name = win32::narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    FileType type = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Directory : FileType::Regular;
    // A link or junction is followed, as on POSIX; one that leads nowhere is no file to join.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      auto status = status_of_path(join_path(folder, name));
      type = status ? status->type : FileType::Other;
    }
    entries.push_back({name, type});
  } while (::FindNextFileW(listing, &found));
  const DWORD code = ::GetLastError();
  ::FindClose(listing);
  if (code != ERROR_NO_MORE_FILES) return win32::error_of(code, opened);
  return entries;
}

}  // namespace reelknit
