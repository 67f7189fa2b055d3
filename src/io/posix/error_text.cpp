// The refusals the program makes of a path, told as a POSIX system tells them.
#include <cerrno>

#include "io/file.h"

namespace reelknit {

Error is_a_directory_error(const std::string& path) {
  return path.empty() ? Error::from_errno(EISDIR) : Error::from_errno(EISDIR, path);
}

Error not_found_error(const std::string& path) {
  return path.empty() ? Error::from_errno(ENOENT) : Error::from_errno(ENOENT, path);
}

Error already_exists_error(const std::string& path) {
  return path.empty() ? Error::from_errno(EEXIST) : Error::from_errno(EEXIST, path);
}

bool is_name_too_long(const Error& error) { return error.os_error() == ENAMETOOLONG; }

}  // namespace reelknit
