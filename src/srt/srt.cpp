/*
 * Parses SubRip subtitle bytes into cues and writes several parsed files back as one, keeping
 * text, separators and line endings exactly as read. parse removes a leading UTF-8 byte order mark
 * and cuts the rest into lines that keep their own endings. It then walks the lines cue by cue: a
 * number line, a timing line read by read_timing and read_timestamp, text lines up to a blank
 * line, and the blank lines after it. join renumbers the cues of all parts from 1, shifts their
 * times by each part's offset and reprints the times with timestamp_text. Everything else in a cue
 * comes out as stored.
 */
#include "srt/srt.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"

namespace reelknit::srt {
namespace {

// Only the front of the input is checked for these bytes; join writes them back only when the
// first part had them.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The views point into the bytes given to split_lines, so lines stay valid only while those bytes
// live.
struct Line {
  std::string_view content;  ///< without its ending
  std::string_view ending;   ///< "\n", "\r\n", or empty at the end of the file
  std::size_t number = 0;    ///< 1 for the first
};

// For example, "1\r\nhi" gives {"1", "\r\n", 1} and {"hi", "", 2}. Empty input gives no lines, and
// a final newline adds no empty last line, because the loop ends once `at` reaches the end.
std::vector<Line> split_lines(std::string_view bytes) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t newline = bytes.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline;
    std::size_t content_end = end;
    // The `content_end > at` guard keeps an empty line from looking back at the previous line's
    // '\n'. A '\r' that is not followed by '\n' stays in the content.
    if (content_end > at && bytes[content_end - 1] == '\r') --content_end;
    const std::size_t next = newline == std::string_view::npos ? bytes.size() : newline + 1;
    lines.push_back({bytes.substr(at, content_end - at), bytes.substr(content_end, next - content_end), lines.size() + 1});
    at = next;
  }
  return lines;
}

bool is_blank(std::string_view line) {
  // An empty line counts as blank, since all_of over no characters is true.
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool all_digits(std::string_view text) {
  // Empty text fails, so a blank number line or an empty time field is refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Reads "HH:MM:SS,mmm" (a dot also separates the milliseconds) from the front of `text`.
bool read_timestamp(std::string_view& text, std::int64_t& milliseconds) {
  // Hours may be one to six digits; a missing or leading colon fails. `text` and `milliseconds`
  // change only on success.
  const std::size_t first_colon = text.find(':');
  if (first_colon == std::string_view::npos || first_colon == 0) return false;
  const std::string_view hours = text.substr(0, first_colon);
  if (!all_digits(hours) || hours.size() > 6) return false;
  // MM:SS,mmm after the hours: nine characters.
  const std::string_view rest = text.substr(first_colon + 1);
  // The size check comes first so that rest[2], rest[5] and the three-digit slices are in range.
  // For "01:02:03,456 -->", hours is "01" and rest is "02:03,456 -->".
  if (rest.size() < 9 || rest[2] != ':' || (rest[5] != ',' && rest[5] != '.')) return false;
  const std::string_view minutes = rest.substr(0, 2), seconds = rest.substr(3, 2), millis = rest.substr(6, 3);
  if (!all_digits(minutes) || !all_digits(seconds) || !all_digits(millis)) return false;
  const auto value = [](std::string_view digits) {
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
  };
  if (value(minutes) > 59 || value(seconds) > 59) return false;
  // For "01:02:03,456": ((1*60+2)*60+3)*1000+456 = 3723456.
  milliseconds = ((value(hours) * 60 + value(minutes)) * 60 + value(seconds)) * 1000 + value(millis);
  // Leaves `text` at what follows the milliseconds, such as " --> ...", for read_timing to
  // continue from.
  text = rest.substr(9);
  return true;
}

// Fills the cue's times and settings in place. Spaces are allowed around the line and around the
// arrow. On failure the cue may be partly filled, but parse then returns an error.
bool read_timing(std::string_view line, Cue& cue) {
  std::string_view text = trimmed(line);
  if (!read_timestamp(text, cue.start_ms)) return false;
  text = trimmed(text);
  if (text.substr(0, 3) != "-->") return false;
  text = trimmed(text.substr(3));
  if (!read_timestamp(text, cue.end_ms)) return false;
  // The rest is not trimmed in front, so settings keep their leading space (" X1:100"), which join
  // needs because it appends them straight after the end time.
  cue.timing_settings = std::string(text);
  return true;
}

Error bad_line(const Line& line, std::string_view why) {
  return Error(ErrorKind::InvalidData, format_text("line {}: {}", line.number, why));
}

}  // namespace

Result<Subtitles> parse(std::string_view bytes) {
  Subtitles subtitles;
  if (bytes.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
    subtitles.byte_order_mark = true;
    bytes.remove_prefix(BYTE_ORDER_MARK.size());
  }
  const std::vector<Line> lines = split_lines(bytes);
  std::size_t i = 0;
  while (i < lines.size() && is_blank(lines[i].content)) ++i;
  while (i < lines.size()) {
    Cue cue;
    // The number itself is not stored, since join renumbers; only its line ending is kept.
    if (!all_digits(trimmed(lines[i].content))) return bad_line(lines[i], "a cue must start with its number");
    cue.line_ending = std::string(lines[i].ending);
    // When the number is the very last line, `i` is past the end, so the error names the number
    // line instead.
    if (++i == lines.size()) return bad_line(lines[i - 1], "the cue has no timing line");
    if (!read_timing(lines[i].content, cue))
      return bad_line(lines[i], "not a timing line (\"00:00:01,000 --> 00:00:02,000\")");
    // Only a blank line ends the text, so a line of digits inside the text stays text. A timing
    // line followed directly by a blank line gives a cue with no text.
    for (++i; i < lines.size() && !is_blank(lines[i].content); ++i) {
      cue.text += lines[i].content;
      cue.text += lines[i].ending;
    }
    // Every blank line in a row goes into the separator. It stays empty only when the file ends
    // inside the cue, and join relies on that.
    for (; i < lines.size() && is_blank(lines[i].content); ++i) {
      cue.separator += lines[i].content;
      cue.separator += lines[i].ending;
    }
    subtitles.cues.push_back(std::move(cue));
  }
  return subtitles;
}

// 3723456 gives 3723 seconds and prints "01:02:03,456"; hours above 99 print more digits.
std::string timestamp_text(std::int64_t milliseconds) {
  const long long total_seconds = milliseconds / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", total_seconds / 3600, total_seconds / 60 % 60,
                total_seconds % 60, static_cast<long long>(milliseconds % 1000));
  return text;
}

std::string join(const std::vector<PlacedPart>& parts) {
  std::string joined;
  // The byte order marks of later parts are dropped.
  if (!parts.empty() && parts.front().subtitles->byte_order_mark) joined += BYTE_ORDER_MARK;
  std::size_t number = 0;
  bool needs_blank_line = false;  // the cue before ended its file without one
  std::string last_ending = "\n";
  for (const PlacedPart& part : parts) {
    for (const Cue& cue : part.subtitles->cues) {
      // The previous cue ended its file with no blank line. If its text also lacked a final
      // newline, that newline is added first: text "hi" gets "\n\n".
      if (needs_blank_line) {
        if (!joined.ends_with('\n')) joined += last_ending;
        joined += last_ending;
      }
      // An empty number-line ending falls back to the previous cue's ending, or "\n" before the
      // first cue.
      const std::string ending = cue.line_ending.empty() ? last_ending : cue.line_ending;
      // Start and end are clamped on their own: a cue at 1500 with offset -2000 starts at 0.
      const std::int64_t start = std::max<std::int64_t>(0, cue.start_ms + part.offset_ms);
      const std::int64_t end = std::max<std::int64_t>(0, cue.end_ms + part.offset_ms);
      joined += std::to_string(++number) + ending;
      joined += timestamp_text(start) + " --> " + timestamp_text(end) + cue.timing_settings + ending;
      joined += cue.text;
      joined += cue.separator;
      // Decides whether the next cue, possibly from the next part, needs a blank line before it.
      needs_blank_line = cue.separator.empty();
      last_ending = ending;
    }
  }
  return joined;
}

}  // namespace reelknit::srt
