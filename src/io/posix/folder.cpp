// Folders on a POSIX system: opendir(3) and readdir(3), '/' between names.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "io/folder.h"

namespace reelknit {

bool is_path_separator(char c) { return c == '/'; }

char preferred_path_separator() { return '/'; }

Result<std::vector<FolderEntry>> list_folder(const std::string& folder) {
  const std::string opened = folder.empty() ? "." : folder;
  DIR* listing = ::opendir(opened.c_str());
  if (listing == nullptr) return Error::from_errno(errno, opened);
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // An entry that vanished since, or a link that leads nowhere, is no file to join.
    auto status = status_of_path(join_path(folder, name));
    entries.push_back({name, status ? status->type : FileType::Other});
  }
  const int code = errno;
  ::closedir(listing);
  if (code != 0) return Error::from_errno(code, opened);
  return entries;
}

}  // namespace reelknit
