/*
 * Prints a FileTime as seconds and nine nanosecond digits: {-2, 500000000} gives "-2.500000000s".
 */
#include "io/file_times.h"

#include <cinttypes>
#include <cstdio>

namespace reelknit {

std::string file_time_text(const FileTime& time) {
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRIu32 "s", time.seconds, time.nanoseconds);
  return text;
}

}  // namespace reelknit
