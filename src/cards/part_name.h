// What the name of a part tells when the camera names each part by its own
// start time and counter: DJI_20250701120000_0001_D.MP4,
// VID_20250701_120000_00_001.insv, 20250701_120000_NF.MP4 (a dashcam's front
// loop), "2025-07-01 12-00-00.mp4" (a screen recorder's split).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelknit {

struct PartName {
  /// The name with its time and counter fields taken out, in upper case:
  /// parts of one recording share it, and a different lens (Insta360's 00 and
  /// 10), channel letter or suffix makes a different stream.
  std::string stream;
  /// The start written in the name (YYYYMMDDhhmmss, its fields apart or
  /// together), in seconds from 1970 read as if the camera's clock kept UTC;
  /// none where the name has no such time.
  std::optional<std::int64_t> start_seconds;
};

/// The part name of an MP4, MOV, INSV, LRF or LRV file (letters in any
/// case); none for any other extension and for a joined output ("_joined.mp4").
std::optional<PartName> parse_part_name(std::string_view file_name);

/// Seconds from 1970-01-01 to the given civil date and time (proleptic Gregorian).
std::int64_t civil_seconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace reelknit
