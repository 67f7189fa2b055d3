// Joins played in headless Chromium and Firefox, judged by the pictures each
// browser presents of the join and of every chapter alone
// (support/browser_play.py). Browsers keep decoding a track with the
// parameter sets it starts with, whatever sample description a later chapter
// names: a chapter of other H.264 settings plays only because its first
// sample carries its own sets in-band.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "reelknit/join.h"
#include "support/chapter_settings.h"
#include "support/run.h"
#include "support/skips.h"
#include "support/temp_dir.h"

namespace reelknit::testing {
namespace {

const std::string DATA_DIR = REELKNIT_TEST_DATA_DIR;

constexpr Tool CHROMIUM{"chromium", "chromium"};
constexpr Tool FIREFOX{"firefox-esr", "firefox-esr"};
constexpr Tool PULSEAUDIO{"pulseaudio", "pulseaudio"};  // Firefox's sound goes to its null sink
constexpr Tool IP{"ip", "iproute2"};                    // brings up the namespace's loopback
constexpr Tool UNSHARE{"unshare", "util-linux"};
constexpr Tool PYTHON3{"python3", "python3"};

/// Why the browsers cannot be run here, recorded for the end of the run; nothing when they can.
std::optional<std::string> missing_browsers() {
  if (const auto missing = missing_tools({FFMPEG, CHROMIUM, FIREFOX, PULSEAUDIO, IP, UNSHARE, PYTHON3})) return missing;
  if (!have_encoder("libx264")) return record_missing_tool("ffmpeg's libx264 encoder", "ffmpeg");
  // A container may refuse new namespaces: no package lifts that.
  if (run_program({find_program("unshare"), "-n", "true"}).exit_status != 0) {
    return record_skip("unshare -n fails here: no network namespace for the browsers");
  }
  return std::nullopt;
}

struct BrowserCase {
  const char* name;
  /// The chapters, recorded into the directory given; the GoPro file is shipped.
  std::vector<ChapterSettings> chapters;
  int copies_of_gopro_file = 0;
};
void PrintTo(const BrowserCase& c, std::ostream* os) { *os << c.name; }

ChapterSettings video_and_sound(const char* size, const char* profile) {
  return ChapterSettings{VideoSettings{size, profile, ""}, AudioSettings{}};
}

class BrowserCheck : public ::testing::TestWithParam<BrowserCase> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_browsers()) GTEST_SKIP() << *missing;
  }
  TempDir dir;
};

TEST_P(BrowserCheck, EveryChapterPlaysAsItDoesAlone) {
  const BrowserCase& c = GetParam();
  std::vector<std::string> chapters = record_chapters_with_settings(dir.path().string(), c.chapters);
  for (int k = 0; k < c.copies_of_gopro_file; ++k) chapters.push_back(DATA_DIR + "/karma.mp4");
  const std::string joined = dir.file("joined.mp4");
  const Status status = join_files(chapters, joined, nullptr);
  ASSERT_TRUE(status) << status.error().describe();
  for (const char* browser : {"chromium", "firefox"}) {
    std::vector<std::string> argv = {find_program("python3"), REELKNIT_BROWSER_PLAY, "--judge", browser,
                                     dir.file(browser), joined};
    argv.insert(argv.end(), chapters.begin(), chapters.end());
    const RunResult played = run_program(argv);
    std::cout << browser << ":\n" << played.out;
    EXPECT_EQ(played.exit_status, 0) << browser << " does not play the join like its chapters:\n"
                                     << played.out << played.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserCheck,
    ::testing::Values(
        BrowserCase{"OtherResolution", {video_and_sound("320x240", "main"), video_and_sound("640x480", "main")}},
        BrowserCase{"MainThenHighProfile", {video_and_sound("320x240", "main"), video_and_sound("320x240", "high")}},
        BrowserCase{"BaselineThenHighProfile",
                    {video_and_sound("320x240", "baseline"), video_and_sound("320x240", "high")}},
        BrowserCase{"ThreeChapters",
                    {video_and_sound("320x240", "main"), video_and_sound("320x240", "main"),
                     video_and_sound("320x240", "main")}},
        BrowserCase{"GoProFileTwice", {}, 2}),
    [](const ::testing::TestParamInfo<BrowserCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace reelknit::testing
