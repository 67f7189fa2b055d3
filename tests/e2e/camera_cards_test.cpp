// Cards of cameras that name each part by its own start time: DJI, Insta360,
// dashcams and screen recorders. Their parts are made the way a camera makes
// them (one recording cut without re-encoding, each part given the name and
// the creation time the camera writes), and the card finder must put together
// exactly the parts that continue each other. The joins are judged by ffprobe
// and by both players, the joined subtitles by where ffprobe shows each part's
// pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "reelknit/cards.h"
#include "srt/srt.h"
#include "support/ffprobe.h"
#include "support/player_judge.h"
#include "support/recordings.h"
#include "support/run.h"
#include "support/skips.h"
#include "support/temp_dir.h"

namespace reelknit::testing {
namespace {

namespace fs = std::filesystem;

const std::string BINARY = REELKNIT_BINARY;
constexpr double FRAME_SECONDS = 1.0 / 30;
/// The parts of the six-second recording, two seconds each, then a take of another size.
constexpr int OTHER_SIZE = 3;

/// One file on a card: `take` 0 to 2 is that part of the recording.
struct CardFile {
  CardFile(std::string file_name, int which, std::string created = {})
      : name(std::move(file_name)), take(which), creation_time(std::move(created)) {}
  std::string name;
  int take = 0;
  std::string creation_time;  ///< ffmpeg's creation_time; empty keeps the take's, which is 0
};

class CameraCards : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = missing_tools({FFMPEG, FFPROBE})) GTEST_SKIP() << *missing;
    recording_ = dir_.file("recording.mp4");
    record_once({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-f", "lavfi", "-i",
                 "anoisesrc=color=pink:amplitude=0.2:seed=7:sample_rate=48000", "-t", "6", "-c:v", "libx264",
                 "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
                recording_);
    run_ffmpeg({"-i", recording_, "-c", "copy", "-map", "0", "-f", "segment", "-segment_time", "2",
                "-reset_timestamps", "1", dir_.file("take%d.mp4")});
    record_once({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i",
                 "anoisesrc=color=pink:amplitude=0.2:seed=8:sample_rate=48000", "-t", "2", "-c:v", "libx264",
                 "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
                dir_.file("take3.mp4"));
    fs::create_directory(card());
  }

  std::string card() const { return dir_.file("card"); }
  std::string take(int k) const { return dir_.file("take" + std::to_string(k) + ".mp4"); }

  /// Puts a take on the card under a camera's name; with a creation time, the
  /// take is written again (copying its packets) with that time in its header.
  void place(const CardFile& file) const {
    const std::string path = card() + "/" + file.name;
    if (file.creation_time.empty()) {
      fs::copy_file(take(file.take), path);
      return;
    }
    // The extension says nothing to ffmpeg on an .insv or .LRF: the container is MP4.
    run_ffmpeg({"-i", take(file.take), "-c", "copy", "-map", "0", "-metadata", "creation_time=" + file.creation_time,
                "-f", "mp4", path});
  }

  /// A subtitle file beside a part: a cue at its start and one a second later.
  void place_subtitles(const std::string& name, int part) const {
    std::ofstream(card() + "/" + name, std::ios::binary)
        << "1\r\n00:00:00,000 --> 00:00:01,000\r\n<font size=\"28\">part " << part
        << " FrameCnt: 1</font>\r\n\r\n2\r\n00:00:01,000 --> 00:00:02,000\r\n<font size=\"28\">part " << part
        << " FrameCnt: 31</font>\r\n\r\n";
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(card())) names.insert(entry.path().filename().string());
    return names;
  }

  RunResult run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), BINARY);
    return run_program(program_command(arguments), dir_.path().string());
  }

  TempDir dir_;
  std::string recording_;
};

struct DiscoveryCase {
  const char* name;
  std::vector<CardFile> files;
  /// Each recording's parts by file name, in the order the finder gives them.
  std::vector<std::vector<std::string>> recordings;
  /// Each recording's doubtful file, "" for none.
  std::vector<std::string> problem_files;
  int status;  ///< of the dry run, and of the run
};
void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.name; }

const std::string DJI_A = "DJI_20250701120000_0001_D.MP4";
const std::string DJI_B = "DJI_20250701120002_0002_D.MP4";

const DiscoveryCase DISCOVERY_CASES[] = {
    {"DjiPairContinues", {{DJI_A, 0}, {DJI_B, 1}}, {{DJI_A, DJI_B}}, {""}, 0},
    {"DjiPairTwentySecondsApart",
     {{DJI_A, 0}, {"DJI_20250701120022_0002_D.MP4", 1}},
     {{DJI_A}, {"DJI_20250701120022_0002_D.MP4"}},
     {"", ""},
     0},
    {"DjiPartsOfDifferentResolution", {{DJI_A, 0}, {DJI_B, OTHER_SIZE}}, {{DJI_A, DJI_B}}, {DJI_B}, 101},
    {"Insta360LensesStayApart",
     {{"VID_20250701_120000_00_001.insv", 0},
      {"VID_20250701_120002_00_002.insv", 1},
      {"VID_20250701_120000_10_001.insv", 0},
      {"VID_20250701_120002_10_002.insv", 1}},
     {{"VID_20250701_120000_00_001.insv", "VID_20250701_120002_00_002.insv"},
      {"VID_20250701_120000_10_001.insv", "VID_20250701_120002_10_002.insv"}},
     {"", ""},
     0},
    {"DashcamFrontRearAndAnEventClip",
     {{"20250701_120000_NF.MP4", 0},
      {"20250701_120002_NF.MP4", 1},
      {"20250701_120000_NR.MP4", 0},
      {"20250701_120002_NR.MP4", 1},
      {"20250701_120001_EF.MP4", 2}},
     {{"20250701_120000_NF.MP4", "20250701_120002_NF.MP4"},
      {"20250701_120000_NR.MP4", "20250701_120002_NR.MP4"},
      {"20250701_120001_EF.MP4"}},
     {"", "", ""},
     0},
    {"ScreenRecorderSplitsJoin",
     {{"2025-07-01 12-00-00.mp4", 0}, {"2025-07-01 12-00-02.mp4", 1}, {"2025-07-01 12-00-04.mp4", 2}},
     {{"2025-07-01 12-00-00.mp4", "2025-07-01 12-00-02.mp4", "2025-07-01 12-00-04.mp4"}},
     {""},
     0},
    // Older DJI names carry no time: the movie header's creation time tells,
    // and a part without one continues nothing.
    {"CreationTimesWhereTheNameHasNone",
     {{"DJI_0001.MP4", 0, "2025-07-01T12:00:00Z"}, {"DJI_0002.MP4", 1, "2025-07-01T12:00:02Z"}, {"DJI_0003.MP4", 2}},
     {{"DJI_0001.MP4", "DJI_0002.MP4"}, {"DJI_0003.MP4"}},
     {"", ""},
     0},
    {"TwoPartsEndWhereOneStarts",
     {{DJI_A, 0}, {"DJI_20250701120000_0002_D.MP4", 0}, {"DJI_20250701120002_0003_D.MP4", 1}},
     {{DJI_A, "DJI_20250701120000_0002_D.MP4", "DJI_20250701120002_0003_D.MP4"}},
     {"DJI_20250701120002_0003_D.MP4"},
     101},
};

class CameraCardDiscovery : public CameraCards, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(CameraCardDiscovery, FindsThePartsThatContinueEachOther) {
  const DiscoveryCase& c = GetParam();
  for (const CardFile& file : c.files) place(file);

  const auto found = find_card_recordings(card());
  ASSERT_TRUE(found) << found.error().describe();
  std::vector<std::vector<std::string>> recordings;
  std::vector<std::string> problem_files;
  for (const CardRecording& recording : *found) {
    recordings.emplace_back();
    for (const RecordingPart& part : recording.parts) recordings.back().push_back(fs::path(part.path).filename());
    problem_files.push_back(recording.problem_file);
    EXPECT_EQ(recording.problem == RecordingProblem::None, recording.problem_file.empty());
  }
  EXPECT_EQ(recordings, c.recordings);
  EXPECT_EQ(problem_files, c.problem_files);

  // The dry run reads the same and writes nothing.
  const auto before = listing();
  const RunResult dry = run({"--chapters", "card", "--dry-run"});
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(dry.exit_status, c.status) << dry.out << dry.err;
  for (std::size_t k = 0; k < c.recordings.size(); ++k) {
    const std::string first = "card/" + c.recordings[k].front();
    if (c.recordings[k].size() < 2) {
      EXPECT_NE(dry.out.find("Skipping the recording of " + first + ": it has only one chapter\n"), std::string::npos)
          << dry.out;
    } else if (c.problem_files[k].empty()) {
      EXPECT_NE(dry.out.find("Would join the recording of " + first + ":\n  " + c.recordings[k].front() +
                             ": first part\n  " + c.recordings[k][1] + ": starts "),
                std::string::npos)
          << dry.out;
      EXPECT_NE(dry.out.find("  into " + first + "_joined.mp4\n"), std::string::npos) << dry.out;
    } else {
      EXPECT_NE(dry.err.find("Not joining the recording of " + first + ": "), std::string::npos) << dry.err;
      EXPECT_NE(dry.err.find(c.problem_files[k]), std::string::npos) << dry.err;
    }
  }

  // The run does what the dry run said: each recording to join is joined, once.
  const RunResult real = run({"--chapters", "card", "--no-fsync"});
  EXPECT_EQ(real.exit_status, c.status) << real.out << real.err;
  std::set<std::string> expected = before;
  for (std::size_t k = 0; k < c.recordings.size(); ++k)
    if (c.recordings[k].size() > 1 && c.problem_files[k].empty()) expected.insert(c.recordings[k].front() + "_joined.mp4");
  EXPECT_EQ(listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraCardDiscovery, ::testing::ValuesIn(DISCOVERY_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

/// Where each part's first picture is shown in `joined`, in seconds, less
/// where the part shows it alone: where the part itself starts there.
std::vector<double> part_starts_shown(const std::vector<std::string>& parts, const std::string& joined) {
  const auto video_pts = [](const Probe& probe) {
    std::vector<double> times;
    for (const ProbeStream& stream : probe.streams) {
      if (stream.codec_type != "video") continue;
      for (const ProbePacket& packet : presented_packets(probe, stream.index))
        if (packet.pts) times.push_back(static_cast<double>(*packet.pts) * static_cast<double>(stream.time_base_num) /
                                          static_cast<double>(stream.time_base_den));
      break;
    }
    std::sort(times.begin(), times.end());
    return times;
  };
  const std::vector<double> joined_times = video_pts(probe(joined));
  std::vector<double> starts;
  std::size_t frames_before = 0;
  for (const std::string& part : parts) {
    const std::vector<double> own = video_pts(probe(part));
    if (own.empty() || frames_before >= joined_times.size()) return {};
    starts.push_back(joined_times[frames_before] - own.front());
    frames_before += own.size();
  }
  return starts;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A card with a GoPro, a DJI and an Insta360 recording side by side, each
// the same recording cut in three: each is joined once, plays in both players
// as the recording does, and the DJI flight data joined beside it has each
// part's cues where that part's pictures are.
TEST_F(CameraCards, MixedCardJoinsEachRecordingOnce) {
  const std::vector<std::string> gopro = {"GX010042.MP4", "GX020042.MP4", "GX030042.MP4"};
  const std::vector<std::string> dji = {DJI_A, DJI_B, "DJI_20250701120004_0003_D.MP4"};
  const std::vector<std::string> insta = {"VID_20250701_130000_00_001.insv", "VID_20250701_130002_00_002.insv",
                                          "VID_20250701_130004_00_003.insv"};
  for (int k = 0; k < 3; ++k) {
    for (const auto* names : {&gopro, &dji, &insta}) place({(*names)[k], k});
    place_subtitles(dji[k].substr(0, dji[k].size() - 4) + ".SRT", k);
  }
  std::ofstream(card() + "/GX010042.THM") << "thumbnail";
  std::ofstream(card() + "/DJI_20250701120000_0001_D.LRF.txt") << "not a part";

  const auto before = listing();
  const RunResult dry = run({"--chapters", "card", "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(listing(), before);
  EXPECT_NE(dry.out.find("  GX020042.MP4: chapter 2 by name\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("  and its subtitles into card/" + dji[0] + "_joined.srt\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Dry run: 3 recordings would be joined, 0 skipped, 0 failed; nothing was written\n"),
            std::string::npos)
      << dry.out;

  const RunResult result = run({"--chapters", "card"});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  std::size_t joins = 0;
  for (std::size_t at = 0; (at = result.out.find("Output file ", at)) != std::string::npos; ++at) ++joins;
  EXPECT_EQ(joins, 3u) << result.out;
  EXPECT_TRUE(result.out.ends_with("3 recordings joined, 0 skipped, 0 failed\n")) << result.out;

  for (const auto* names : {&gopro, &dji, &insta}) {
    const std::string joined = card() + "/" + names->front() + "_joined.mp4";
    SCOPED_TRACE(joined);
    ASSERT_TRUE(fs::exists(joined));
    std::vector<std::string> parts;
    for (const std::string& name : *names) parts.push_back(card() + "/" + name);
    // Every packet of the recording, in order, with its bytes. ffprobe lists
    // a joined file's packets again before a later edit, marked, as a
    // decoder's warm-up: each packet counts where it first comes.
    const Probe whole = probe(recording_), out = probe(joined);
    for (const ProbeStream& stream : whole.streams) {
      const auto first_comings = [&stream](const Probe& file) {
        std::vector<std::string> hashes;
        std::set<std::string> seen;
        for (const ProbePacket& p : file.packets_of(stream.index))
          if (seen.insert(p.hash).second) hashes.push_back(p.hash);
        return hashes;
      };
      EXPECT_EQ(first_comings(out), first_comings(whole)) << stream.codec_type;
    }
    expect_plays_like_recording(recording_, parts, joined);
  }

  // The subtitles: each part's first cue where its pictures start, within a frame.
  const std::string subtitles = card() + "/" + dji.front() + "_joined.srt";
  ASSERT_TRUE(fs::exists(subtitles));
  const auto parsed = srt::parse(read_file(subtitles));
  ASSERT_TRUE(parsed) << parsed.error().describe();
  ASSERT_EQ(parsed->cues.size(), 6u);
  std::vector<std::string> parts;
  for (const std::string& name : dji) parts.push_back(card() + "/" + name);
  const std::vector<double> shown = part_starts_shown(parts, card() + "/" + dji.front() + "_joined.mp4");
  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const srt::Cue& first = parsed->cues[2 * k];
    EXPECT_NE(first.text.find("part " + std::to_string(k) + " FrameCnt: 1<"), std::string::npos) << first.text;
    EXPECT_EQ(first.line_ending, "\r\n");
    EXPECT_NEAR(static_cast<double>(first.start_ms) / 1000, shown[k], FRAME_SECONDS) << "part " << k;
    EXPECT_EQ(parsed->cues[2 * k + 1].start_ms - first.start_ms, 1000);
  }
}

// A DJI part whose flight data is missing, or does not parse: the movie is
// joined, and no subtitle file that covers only some parts is written.
TEST_F(CameraCards, SubtitlesOfSomePartsOnlyAreNotJoined) {
  place({DJI_A, 0});
  place({DJI_B, 1});
  place_subtitles("DJI_20250701120000_0001_D.SRT", 0);
  RunResult result = run({"--chapters", "card", "--no-fsync"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "Not joining the subtitles of the recording of card/" + DJI_A + ": " + DJI_B +
                            " has no subtitle file (.SRT) beside it\n");
  EXPECT_TRUE(fs::exists(card() + "/" + DJI_A + "_joined.mp4"));
  EXPECT_FALSE(fs::exists(card() + "/" + DJI_A + "_joined.srt"));

  std::ofstream(card() + "/DJI_20250701120002_0002_D.SRT") << "1\n00:00:00,000 -> 00:00:01,000\nbroken\n";
  const auto before = listing();
  result = run({"--chapters", "card", "--no-fsync", "--dry-run"});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.err.find("Error: card/DJI_20250701120002_0002_D.SRT: line 2: not a timing line"), std::string::npos)
      << result.err;
  EXPECT_EQ(listing(), before);
  result = run({"--chapters", "card", "--no-fsync"});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.err.find("Failed to join the subtitles of the recording of card/" + DJI_A), std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(card() + "/" + DJI_A + "_joined.srt"));
  for (const std::string& name : listing()) EXPECT_EQ(name.find("partial"), std::string::npos) << name;
}

// Inputs named by hand: the dry run reads them as the join would and says
// where each starts; a refusal the join would meet is the run's status.
TEST_F(CameraCards, DryRunOfNamedInputs) {
  place({DJI_A, 0});
  place({DJI_B, 1});
  place({"DJI_20250701120004_0003_D.MP4", OTHER_SIZE});
  const auto before = listing();
  const RunResult joinable = run({"card/" + DJI_A, "card/" + DJI_B, "--dry-run"});
  EXPECT_EQ(joinable.exit_status, 0) << joinable.err;
  EXPECT_NE(joinable.out.find("  card/" + DJI_B + ": starts at 2.0"), std::string::npos) << joinable.out;
  EXPECT_NE(joinable.out.find("Dry run: would join 2 files into card/" + DJI_A + "_joined.mp4; nothing was written\n"),
            std::string::npos)
      << joinable.out;
  const RunResult onto_input = run({"card/" + DJI_A, "card/" + DJI_B, "--out", "card/" + DJI_B, "--dry-run"});
  EXPECT_EQ(onto_input.exit_status, 101);
  EXPECT_NE(onto_input.err.find("is one of the inputs"), std::string::npos) << onto_input.err;
  EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace reelknit::testing
