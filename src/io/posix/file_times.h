// The file time copy on a POSIX system, with its platform lookup made
// replaceable, so tests can take the utimes route on a system that has utimensat.
#pragma once

#include <sys/stat.h>

#include <string>

#include "io/file_times.h"
#include "reelknit/error.h"

namespace reelknit {

/// The signature of utimensat(2).
using UtimensatFunction = int (*)(int, const char*, const struct timespec[2], int);

/// utimensat as the running system provides it, looked up by name once per
/// process; null where the C library has none.
UtimensatFunction platform_utimensat();

/// A time as stat(2) gives it; an error of the kind other when its nanosecond
/// part is out of range and so names no point in time.
Result<FileTime> file_time_from(const struct timespec& time);

/// update_file_times with the utimensat to use given; null takes the utimes
/// route, which cuts both times to microseconds.
void update_file_times_using(const std::string& input_path, const std::string& output_path,
                             UtimensatFunction set_times);

}  // namespace reelknit
