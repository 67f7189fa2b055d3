// The subtitle files beside a recording: read as a camera writes them, and
// joined with every part's cues shifted and numbered anew while the text,
// whatever its bytes and line endings, stays as it was.
#include <gtest/gtest.h>

#include "srt/srt.h"

namespace reelknit::testing {
namespace {

srt::Subtitles parsed(std::string_view bytes) {
  auto result = srt::parse(bytes);
  EXPECT_TRUE(result) << result.error().describe();
  return result ? std::move(result).value() : srt::Subtitles{};
}

TEST(SrtParse, ReadsCuesAsCamerasWriteThem) {
  // A DJI drone's flight data: a cue per frame, its text in font tags over several lines.
  const srt::Subtitles dji = parsed(
      "1\r\n00:00:00,000 --> 00:00:00,033\r\n<font size=\"28\">FrameCnt: 1, DiffTime: 33ms\r\n"
      "[iso : 100] [latitude: 46.1] </font>\r\n\r\n"
      "2\r\n00:00:00,033 --> 00:00:00,066\r\n<font size=\"28\">FrameCnt: 2</font>\r\n");
  ASSERT_EQ(dji.cues.size(), 2u);
  EXPECT_EQ(dji.cues[0].start_ms, 0);
  EXPECT_EQ(dji.cues[0].end_ms, 33);
  EXPECT_EQ(dji.cues[0].line_ending, "\r\n");
  EXPECT_EQ(dji.cues[0].text, "<font size=\"28\">FrameCnt: 1, DiffTime: 33ms\r\n[iso : 100] [latitude: 46.1] </font>\r\n");
  EXPECT_EQ(dji.cues[1].start_ms, 33);
  EXPECT_EQ(dji.cues[1].separator, "");

  // Hours beyond 99, a dot before the milliseconds, position settings after the end time.
  const srt::Subtitles other = parsed("\xEF\xBB\xBF\n\n7\n123:04:05.678 --> 123:04:06,000 X1:10 Y1:20\ntext\n");
  EXPECT_TRUE(other.byte_order_mark);
  ASSERT_EQ(other.cues.size(), 1u);
  EXPECT_EQ(other.cues[0].start_ms, ((123 * 60 + 4) * 60 + 5) * 1000 + 678);
  EXPECT_EQ(other.cues[0].timing_settings, " X1:10 Y1:20");

  EXPECT_TRUE(parsed("").cues.empty());
  EXPECT_TRUE(parsed("\r\n\r\n").cues.empty());
}

TEST(SrtParse, RefusesWhatIsNoSubtitleFileNamingTheLine) {
  using namespace std::string_literals;
  const std::pair<std::string, const char*> cases[] = {
      {"hello\n", "line 1: a cue must start with its number"},
      {"1\n", "line 1: the cue has no timing line"},
      {"1\n00:00:01,000 -> 00:00:02,000\ntext\n", "line 2: not a timing line"},
      {"1\n00:00:01 --> 00:00:02\n", "line 2: not a timing line"},
      {"1\n00:61:01,000 --> 00:00:02,000\n", "line 2: not a timing line"},
      {"1\n00:00:01,000 --> 00:00:02,000\ntext\n\nsecond cue without a number\n", "line 5: a cue must start"},
      // UTF-16 text: its timing line is not made of these bytes.
      {"\xFF\xFE"s + "1\0\n\0"s, "line 1: a cue must start"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto result = srt::parse(bytes);
    ASSERT_FALSE(result) << bytes;
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(result.error().message().rfind(message, 0), 0u) << result.error().message();
  }
}

TEST(SrtJoin, ShiftsEachPartRenumbersAndKeepsTheBytes) {
  // Latin-1 text (an é as one byte) and CRLF in the first part, LF in the second.
  const srt::Subtitles first = parsed("\xEF\xBB\xBF" "1\r\n00:00:00,000 --> 00:00:01,500\r\ncaf\xE9\r\n\r\n"
                                      "2\r\n00:00:01,500 --> 00:00:02,000 X1:1\r\nsecond\r\n");
  const srt::Subtitles second = parsed("5\n00:00:00,000 --> 00:00:00,500\nthird\n\n\n6\n00:59:59,900 --> 01:00:00,100\n"
                                       "fourth\n");
  const std::string joined = srt::join({{&first, 0}, {&second, 3'601'250}});
  EXPECT_EQ(joined,
            "\xEF\xBB\xBF"
            "1\r\n00:00:00,000 --> 00:00:01,500\r\ncaf\xE9\r\n\r\n"
            "2\r\n00:00:01,500 --> 00:00:02,000 X1:1\r\nsecond\r\n\r\n"
            "3\n01:00:01,250 --> 01:00:01,750\nthird\n\n\n"
            "4\n02:00:01,150 --> 02:00:01,350\nfourth\n");
  // The joined file reads back as the cues it was made of.
  const srt::Subtitles again = parsed(joined);
  ASSERT_EQ(again.cues.size(), 4u);
  EXPECT_EQ(again.cues[3].start_ms, 7'201'150);
}

TEST(SrtJoin, ACueShiftedBeforeTheStartBeginsAtZero) {
  const srt::Subtitles part = parsed("1\n00:00:00,200 --> 00:00:01,000\nx\n");
  EXPECT_EQ(srt::join({{&part, -500}}), "1\n00:00:00,000 --> 00:00:00,500\nx\n");
  EXPECT_EQ(srt::timestamp_text(0), "00:00:00,000");
  EXPECT_EQ(srt::timestamp_text(100 * 3'600'000 + 61'001), "100:01:01,001");
}

}  // namespace
}  // namespace reelknit::testing
