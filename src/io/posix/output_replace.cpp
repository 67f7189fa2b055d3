// Putting a finished output in place on a POSIX system: rename(2) over the
// output, then fsync(2) of its folder, so that the new name survives a power cut.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "io/posix/posix_file.h"

namespace reelknit {

std::string resolve_links(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

Status rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::from_errno(errno, to);
  return success();
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Error::from_errno(errno, path);
  return success();
}

Status sync_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno, path);
  PosixFile folder(fd);
  const Status synced = folder.sync();
  if (synced) return success();
  // Some file systems keep no folder to sync (EINVAL, EBADF on a few network ones).
  const int code = synced.error().os_error();
  if (code == EINVAL || code == EBADF) return success();
  return Error::from_errno(code, path);
}

}  // namespace reelknit
