// A file's time, told the same on every system. Each backend gives the
// output the first input's modification time its own way.
#pragma once

#include <cstdint>
#include <string>

namespace reelknit {

/// A point in time as seconds since the Unix epoch and a nanosecond part
/// from 0 to 999,999,999; before the epoch the nanoseconds stay non-negative
/// (1.5 s before the epoch is seconds -2, nanoseconds 500,000,000).
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

/// "1700000000.000012345s": seconds, a full stop, nine digits of nanoseconds, 's'.
std::string file_time_text(const FileTime& time);

}  // namespace reelknit
