/*
 * Reads a part file's name into the stream it belongs to and the start time written in it. The
 * name must end in one of the known extensions, in any letter case, and a joined output is
 * refused. The stem before the extension is cut into runs of digits. The first stretch of runs
 * that totals fourteen digits and reads as a valid time gives the start. The last other run is the
 * counter, and both are replaced by '#' in the upper-cased stream name.
 */
#include "cards/part_name.h"

#include <array>
#include <vector>

namespace reelknit {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper(c);
  return result;
}

struct DigitRun {
  std::size_t at = 0;
  std::size_t length = 0;
};

// Each maximal stretch of ASCII digits, by start and length: "DJI_20250701120000_0001_D" gives {4,
// 14} and {19, 4}.
std::vector<DigitRun> digit_runs(std::string_view text) {
  std::vector<DigitRun> runs;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    DigitRun run{i, 0};
    while (i < text.size() && is_digit(text[i])) ++i, ++run.length;
    runs.push_back(run);
  }
  return runs;
}

int value(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

/// Runs first..last-1 written together as YYYYMMDDhhmmss, each apart from
/// the next by one separator, as a valid date and time.
std::optional<std::int64_t> time_of(std::string_view stem, const std::vector<DigitRun>& runs, std::size_t first,
                                    std::size_t last) {
  std::string digits;
  for (std::size_t k = first; k < last; ++k) {
    // Runs must be exactly one character apart, so "2025-07-01 12-00-00" joins but
    // "2025-07-01__12-00-00" does not.
    if (k > first && runs[k].at != runs[k - 1].at + runs[k - 1].length + 1) return std::nullopt;
    digits += stem.substr(runs[k].at, runs[k].length);
  }
  if (digits.size() != 14) return std::nullopt;
  const int year = value(digits.substr(0, 4)), month = value(digits.substr(4, 2)), day = value(digits.substr(6, 2));
  const int hour = value(digits.substr(8, 2)), minute = value(digits.substr(10, 2)), second = value(digits.substr(12, 2));
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  return civil_seconds(year, month, day, hour, minute, second);
}

bool has_extension(std::string_view name, std::string_view upper_extension) {
  return name.size() > upper_extension.size() &&
         upper_case(name.substr(name.size() - upper_extension.size())) == upper_extension;
}

}  // namespace

std::int64_t civil_seconds(int year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01 by the era arithmetic of the proleptic Gregorian calendar.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  // Months count from March, so that 29 February falls last in the year; (153 * m + 2) / 5 gives
  // the days before month m.
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01, y is 1969, era 4, day_of_year 306 and day_of_era 135080, so 4 * 146097 +
  // 135080 is 719468 and days comes out 0.
  const std::int64_t days = std::int64_t{era} * 146097 + day_of_era - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<PartName> parse_part_name(std::string_view file_name) {
  static constexpr std::array<std::string_view, 5> EXTENSIONS = {".MP4", ".MOV", ".INSV", ".LRF", ".LRV"};
  // Checked before the extensions, because a joined output also ends in .MP4.
  if (has_extension(file_name, "_JOINED.MP4")) return std::nullopt;
  const std::string_view* extension = nullptr;
  for (const std::string_view& e : EXTENSIONS)
    if (has_extension(file_name, e)) extension = &e;
  if (!extension) return std::nullopt;
  const std::string_view stem = file_name.substr(0, file_name.size() - extension->size());

  const std::vector<DigitRun> runs = digit_runs(stem);
  PartName part;
  std::size_t time_first = runs.size(), time_last = runs.size();
  // Widens from each first run until the digits reach fourteen; only an exact fourteen is read,
  // and the first valid time ends the search.
  for (std::size_t first = 0; first < runs.size() && !part.start_seconds; ++first) {
    std::size_t length = 0;
    for (std::size_t last = first; last < runs.size() && length < 14; ++last) {
      length += runs[last].length;
      if (length != 14) continue;
      if ((part.start_seconds = time_of(stem, runs, first, last + 1))) time_first = first, time_last = last + 1;
    }
  }
  // The counter is the last number that is no part of the time; the lens
  // and channel fields before it stay in the stream's name.
  std::optional<std::size_t> counter;
  for (std::size_t k = runs.size(); k-- > 0;) {
    if (k >= time_first && k < time_last) {
      // In "20250701_120000_NF" the time holds the last run, so there is no counter; when runs
      // follow the time, the search steps over it instead.
      if (k + 1 == time_last && k + 1 == runs.size()) break;  // the time ends the name: no counter
      continue;
    }
    counter = k;
    break;
  }
  std::string stream;
  std::size_t at = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const bool taken_out = (k >= time_first && k < time_last) || counter == k;
    if (!taken_out) continue;
    // Each removed run becomes '#' after the text before it: "VID_20250701_120000_00_001.insv"
    // gives "VID_#_#_00_#.INSV".
    stream += upper_case(stem.substr(at, runs[k].at - at)) + "#";
    at = runs[k].at + runs[k].length;
  }
  stream += upper_case(stem.substr(at)) + std::string(*extension);
  part.stream = std::move(stream);
  return part;
}

}  // namespace reelknit
