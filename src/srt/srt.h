// The SubRip subtitle format (.SRT) as cameras write it beside a recording:
// DJI drones put a cue per frame or per second of flight data there. A cue is
// a number, a timing line ("00:00:01,000 --> 00:00:02,000", sometimes with
// position settings after it) and lines of text up to a blank line. Joining
// the parts of a recording shifts each part's cues and numbers them anew; the
// text is never touched, whatever its encoding, so the lines are kept as bytes
// with their own line endings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reelknit/error.h"

namespace reelknit::srt {

struct Cue {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  /// What follows the end time on the timing line (" X1:100 X2:200"), as written.
  std::string timing_settings;
  /// The ending of the cue's number and timing lines ("\n" or "\r\n").
  std::string line_ending;
  /// The text lines, each with its own line ending, up to the blank line.
  std::string text;
  /// The blank line (or lines) that end the cue, as written; empty at the file's end.
  std::string separator;
};

struct Subtitles {
  bool byte_order_mark = false;  ///< the file starts with the UTF-8 mark
  std::vector<Cue> cues;
};

/// Reads a whole SRT file. InvalidData naming the line for a cue without a
/// number or without a timing line; an empty file has no cues.
Result<Subtitles> parse(std::string_view bytes);

/// "00:01:02,345".
std::string timestamp_text(std::int64_t milliseconds);

/// One part of a joined file: its subtitles, laid `offset_ms` later.
struct PlacedPart {
  const Subtitles* subtitles = nullptr;
  std::int64_t offset_ms = 0;
};

/// The parts' cues one after another, each shifted by its part's offset and
/// numbered from 1; the first part's byte order mark, if any, starts the file.
/// A cue shifted before 0 starts at 0.
std::string join(const std::vector<PlacedPart>& parts);

}  // namespace reelknit::srt
