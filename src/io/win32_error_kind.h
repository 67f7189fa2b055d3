// The kinds of the Win32 error codes (GetLastError), the same kinds that errno
// codes have, so that a failure reads alike on every system. Plain code with
// the codes' published values, so that it is tested on every system.
#pragma once

#include <cstdint>

#include "reelknit/error.h"

namespace reelknit {

/// The Win32 codes the program itself looks for.
namespace win32_code {
inline constexpr std::uint32_t FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ACCESS_DENIED = 5;
inline constexpr std::uint32_t INVALID_HANDLE = 6;
inline constexpr std::uint32_t INVALID_DRIVE = 15;
inline constexpr std::uint32_t NOT_SAME_DEVICE = 17;
inline constexpr std::uint32_t WRITE_PROTECT = 19;
inline constexpr std::uint32_t SHARING_VIOLATION = 32;
inline constexpr std::uint32_t LOCK_VIOLATION = 33;
inline constexpr std::uint32_t HANDLE_EOF = 38;
inline constexpr std::uint32_t HANDLE_DISK_FULL = 39;
inline constexpr std::uint32_t NOT_SUPPORTED = 50;
inline constexpr std::uint32_t BAD_NETPATH = 53;
inline constexpr std::uint32_t FILE_EXISTS = 80;
inline constexpr std::uint32_t INVALID_PARAMETER = 87;
inline constexpr std::uint32_t DISK_FULL = 112;
inline constexpr std::uint32_t CALL_NOT_IMPLEMENTED = 120;
inline constexpr std::uint32_t INVALID_NAME = 123;
inline constexpr std::uint32_t BAD_PATHNAME = 161;
inline constexpr std::uint32_t ALREADY_EXISTS = 183;
inline constexpr std::uint32_t FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t DIRECTORY = 267;
inline constexpr std::uint32_t OPERATION_ABORTED = 995;
inline constexpr std::uint32_t DISK_QUOTA_EXCEEDED = 1295;
inline constexpr std::uint32_t PRIVILEGE_NOT_HELD = 1314;
}  // namespace win32_code

ErrorKind kind_of_win32_error(std::uint32_t code);

}  // namespace reelknit
