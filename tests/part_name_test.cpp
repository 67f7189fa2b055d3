// What the names of parts say when each camera names a part by its own start
// time and counter: which stream a part is of, and when it starts.
#include <gtest/gtest.h>

#include "cards/part_name.h"

namespace reelknit::testing {
namespace {

TEST(PartName, StreamAndStartOfEachCamerasNames) {
  const std::int64_t noon = civil_seconds(2025, 7, 1, 12, 0, 0);
  struct Case {
    const char* name;
    const char* stream;
    std::optional<std::int64_t> start;
  };
  const Case cases[] = {
      {"DJI_20250701120000_0001_D.MP4", "DJI_#_#_D.MP4", noon},
      {"dji_20250701120512_0002_d.mp4", "DJI_#_#_D.MP4", noon + 5 * 60 + 12},
      {"DJI_20250701120000_0001_W.MP4", "DJI_#_#_W.MP4", noon},  // another lens of the drone
      {"DJI_20250701120000_0001_D.LRF", "DJI_#_#_D.LRF", noon},  // its proxy
      {"DJI_0042.MP4", "DJI_#.MP4", std::nullopt},
      {"DJI00042.MOV", "DJI#.MOV", std::nullopt},
      {"VID_20250701_120000_00_001.insv", "VID_#_#_00_#.INSV", noon},
      {"VID_20250701_120000_10_001.insv", "VID_#_#_10_#.INSV", noon},
      {"LRV_20250701_120000_01_001.lrv", "LRV_#_#_01_#.LRV", noon},
      {"VID_20250701_120000_00_002.mp4", "VID_#_#_00_#.MP4", noon},
      {"2025_0701_120000_0007F.MP4", "#_#_#_#F.MP4", noon},  // a loop segment, front
      {"2025_0701_120000_0008R.MP4", "#_#_#_#R.MP4", noon},  // rear
      {"20250701_120000_NF.mp4", "#_#_NF.MP4", noon},
      {"20250701_120030_EF.mp4", "#_#_EF.MP4", noon + 30},  // an event clip
      {"2025-07-01 12-00-00.mp4", "#-#-# #-#-#.MP4", noon},
      {"trip 2 2025-07-01 12-00-00.mov", "TRIP 2 #-#-# #-#-#.MOV", noon},
      {"20251301_120000_NF.mp4", "20251301_#_NF.MP4", std::nullopt},  // month 13: no time; the last number is a counter
      {"holiday.mp4", "HOLIDAY.MP4", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto part = parse_part_name(c.name);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->start_seconds, c.start);
    EXPECT_EQ(part->stream, c.stream);
  }
  for (const char* none : {"DJI_20250701120000_0001_D.SRT", "GX010042.MP4_joined.mp4", "GOPR0001.THM", "mp4", ".MP4x"})
    EXPECT_FALSE(parse_part_name(none)) << none;
}

TEST(PartName, CivilSeconds) {
  EXPECT_EQ(civil_seconds(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(civil_seconds(2000, 3, 1, 0, 0, 0), 951868800);
  EXPECT_EQ(civil_seconds(2024, 12, 31, 23, 59, 59) + 1, civil_seconds(2025, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace reelknit::testing
