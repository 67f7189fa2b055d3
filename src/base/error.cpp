/*
 * Turns C errno codes into the library's Error values and renders them as text. from_errno maps a
 * code to a portable kind and passes through from_system, which keeps the bare system text apart
 * from the message. That lets on_path put a different path in front without doubling the old one.
 * describe joins the message, the kind's name and the code.
 */
#include "reelknit/error.h"

#include <cerrno>
#include <cstring>

namespace reelknit {
namespace {

// Only the listed codes get a kind of their own; any other code falls to Other. EACCES and EPERM
// both count as PermissionDenied, and a full device or an exceeded quota (where EDQUOT exists)
// both count as StorageFull.
ErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EISDIR: return ErrorKind::IsADirectory;
    case EINVAL: return ErrorKind::InvalidInput;
    case ENOSPC:
#if defined(EDQUOT)  // a quota is no C runtime idea on every system
    case EDQUOT:
#endif
      return ErrorKind::StorageFull;
    case EINTR: return ErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return ErrorKind::Unsupported;
    default: return ErrorKind::Other;
  }
}

}  // namespace

const char* error_kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "entity not found";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::AlreadyExists: return "entity already exists";
    case ErrorKind::IsADirectory: return "is a directory";
    case ErrorKind::InvalidInput: return "invalid input parameter";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::UnexpectedEof: return "unexpected end of file";
    case ErrorKind::WriteZero: return "write zero";
    case ErrorKind::StorageFull: return "no storage space";
    case ErrorKind::Interrupted: return "operation interrupted";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::Cancelled: return "operation cancelled";
    case ErrorKind::Other: return "other error";
  }
  // Reached only for a value outside the named kinds, since every enumerator returns above.
  return "other error";
}

Error Error::from_errno(int code) { return from_system(kind_of_errno(code), code, std::strerror(code)); }

Error Error::from_errno(int code, const std::string& path) {
  return from_system(kind_of_errno(code), code, std::strerror(code), path);
}

Error Error::from_system(ErrorKind kind, int code, std::string text, const std::string& path) {
  Error error(kind, path.empty() ? text : path + ": " + text);
  error.os_error_ = code;
  error.system_text_ = std::move(text);
  return error;
}

Error Error::on_path(const std::string& path) const {
  // An error the program made has os_error_ 0 and no system text, so it keeps its own message
  // rather than being rebuilt.
  if (os_error_ == 0) return *this;
  return from_system(kind_, os_error_, system_text_, path);
}

std::string Error::describe() const {
  std::string text = message_.empty() ? std::string(error_kind_text(kind_)) : message_;
  text += " (";
  text += error_kind_text(kind_);
  if (os_error_ != 0) {
    text += ", os error ";
    text += std::to_string(os_error_);
  }
  text += ")";
  return text;
}

}  // namespace reelknit
