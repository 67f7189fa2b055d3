// File times on Windows: GetFileTime of the first input, SetFileTime of the
// output's modification time alone.
#include "base/log_line.h"
#include "io/file_times.h"
#include "io/win32/win32_api.h"
#include "reelknit/file_times.h"

namespace reelknit {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// FILETIME counts 100 ns from 1601; the Unix epoch lies this many counts later.
constexpr std::int64_t UNIX_EPOCH_IN_FILETIME = 116444736000000000;

FileTime unix_time_of(const FILETIME& time) {
  // The two 32-bit halves form the count of 100 ns intervals since 1601, which is shifted here to
  // count from the Unix epoch.
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      UNIX_EPOCH_IN_FILETIME;
  std::int64_t seconds = ticks / 10'000'000;
  std::int64_t rest = ticks % 10'000'000;
  // Division truncates toward zero, so a time before the epoch borrows a second to keep the
  // fraction non-negative: ticks of -15,000,000 give -1 s and -5,000,000, adjusted to -2 s and
  // 5,000,000, that is 500,000,000 ns.
  if (rest < 0) --seconds, rest += 10'000'000;
  return FileTime{seconds, static_cast<std::uint32_t>(rest * 100)};
}

Result<FILETIME> modification_time(const std::string& path) {
  const HANDLE handle = ::CreateFileW(win32::api_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32::last_error(path);
  FILETIME written{};
  const bool got = ::GetFileTime(handle, nullptr, nullptr, &written) != 0;
  // The error is taken before CloseHandle, which could change the last error code.
  Error error = got ? Error(ErrorKind::Other, "") : win32::last_error(path);
  ::CloseHandle(handle);
  if (!got) return error;
  return written;
}

Status copy_modification_time(const std::string& input_path, const std::string& output_path) {
  REELKNIT_ASSIGN_OR_RETURN(const FILETIME modified, modification_time(input_path));
  REELKNIT_DEBUG(LOG_TARGET_DRIVER, "Updating modification time of {} to {}", output_path,
                 file_time_text(unix_time_of(modified)));
  // Only attribute-writing access is asked, so the output can be updated while others hold it
  // open.
  const HANDLE handle = ::CreateFileW(win32::api_path(output_path).c_str(), FILE_WRITE_ATTRIBUTES, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32::last_error(output_path);
  // Null times stay as they are: the access and creation times are the output's own.
  const bool set = ::SetFileTime(handle, nullptr, nullptr, &modified) != 0;
  // As above, the error is read before the handle closes.
  Status result = set ? success() : Status(win32::last_error(output_path));
  ::CloseHandle(handle);
  return result;
}

}  // namespace

void update_file_times(const std::string& input_path, const std::string& output_path) {
  // A failure is logged as a warning and not returned: the output stays in place with its own
  // modification time.
  if (auto copied = copy_modification_time(input_path, output_path); !copied)
    REELKNIT_WARN(LOG_TARGET_DRIVER, "Failed to update file times: {}", copied.error().describe());
}

}  // namespace reelknit
