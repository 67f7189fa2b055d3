/*
 * Maps a Win32 error code to one of the program's portable ErrorKind values, so a caller can test
 * a failure's kind and not a platform number. The cases come from win32_code. Any code the switch
 * does not list falls to ErrorKind::Other, INVALID_HANDLE included.
 */
#include "io/win32_error_kind.h"

namespace reelknit {

ErrorKind kind_of_win32_error(std::uint32_t code) {
  using namespace win32_code;
  switch (code) {
    case FILE_NOT_FOUND:
    case PATH_NOT_FOUND:
    case INVALID_DRIVE:
    case BAD_NETPATH: return ErrorKind::NotFound;
    // Sharing and lock violations land in the same kind as refused access, so a caller sees them
    // as PermissionDenied.
    case ACCESS_DENIED:
    case WRITE_PROTECT:
    case SHARING_VIOLATION:
    case LOCK_VIOLATION:
    case PRIVILEGE_NOT_HELD: return ErrorKind::PermissionDenied;
    case FILE_EXISTS:
    case ALREADY_EXISTS: return ErrorKind::AlreadyExists;
    case INVALID_PARAMETER:
    case INVALID_NAME:
    case BAD_PATHNAME:
    case FILENAME_EXCED_RANGE:
    case DIRECTORY: return ErrorKind::InvalidInput;
    case HANDLE_EOF: return ErrorKind::UnexpectedEof;
    case HANDLE_DISK_FULL:
    case DISK_FULL:
    case DISK_QUOTA_EXCEEDED: return ErrorKind::StorageFull;
    case OPERATION_ABORTED: return ErrorKind::Interrupted;
    case NOT_SUPPORTED:
    case CALL_NOT_IMPLEMENTED:
    case NOT_SAME_DEVICE: return ErrorKind::Unsupported;
    default: return ErrorKind::Other;
  }
}

}  // namespace reelknit
