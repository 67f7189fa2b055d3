// The chapters command's pieces: its arguments, the plan for the recordings
// found, and the whole run against card folders of empty files, with a join
// that only records what it was asked to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bin/chapters_command.h"
#include "support/program_os.h"
#include "support/temp_dir.h"

namespace reelknit::testing {
namespace {

namespace fs = std::filesystem;

using cli::Stream;
using cli::Verdict;

TEST(ChaptersArguments, EveryArgumentButTheOptionsIsAPath) {
  // sync defaults to true and dry_run to false, so cases that leave them out expect those values.
  struct ArgumentsCase {
    std::vector<std::string> arguments;
    std::vector<std::string> paths;
    std::optional<std::string> output_path;
    bool sync = true;
    bool dry_run = false;
  };
  // Wherever it stands, "--chapters" is a mode flag and not a path. "--out" takes the next
  // argument as the output even if it looks like an option, a later "--out" wins, and a trailing
  // "--out" sets none. "--no-fsync" clears sync and "--dry-run" sets dry_run. Anything else,
  // "--chapters=b" and "-c" included, is a path.
  const ArgumentsCase cases[] = {
      {{"--chapters"}, {}, std::nullopt},
      {{"--chapters", "DCIM/100GOPRO", "DCIM/101GOPRO"}, {"DCIM/100GOPRO", "DCIM/101GOPRO"}, std::nullopt},
      {{"GX010042.MP4", "--chapters"}, {"GX010042.MP4"}, std::nullopt},
      {{"--chapters", "a", "--out", "trip.mp4", "b"}, {"a", "b"}, "trip.mp4"},
      {{"--out", "x.mp4", "--chapters", "a", "--out", "y.mp4"}, {"a"}, "y.mp4"},
      {{"--chapters", "a", "--out"}, {"a"}, std::nullopt},
      {{"--chapters", "a", "--chapters", "b"}, {"a", "b"}, std::nullopt},
      {{"--chapters", "--out", "--chapters", "a"}, {"a"}, "--chapters"},
      {{"--chapters", "--chapters=b", "-c"}, {"--chapters=b", "-c"}, std::nullopt},
      {{"--chapters", "a", "--no-fsync"}, {"a"}, std::nullopt, false},
      {{"--chapters", "a", "--out", "--no-fsync"}, {"a"}, "--no-fsync", true},
      {{"--dry-run", "--chapters", "a"}, {"a"}, std::nullopt, true, true},
      {{"--chapters", "--out", "--dry-run", "a"}, {"a"}, "--dry-run", true, false},
  };
  for (const ArgumentsCase& c : cases) {
    const auto request = cli::chapters_arguments(c.arguments);
    // Each case has at least one argument, so front() is valid; the count and first argument tell
    // the failing case apart.
    EXPECT_EQ(request.paths, c.paths) << c.arguments.size() << " arguments, first " << c.arguments.front();
    EXPECT_EQ(request.output_path, c.output_path) << c.arguments.size() << " arguments";
    EXPECT_EQ(request.sync, c.sync) << c.arguments.size() << " arguments";
    EXPECT_EQ(request.dry_run, c.dry_run) << c.arguments.size() << " arguments";
  }
}

// Builds a ChapterSequence from chapter paths, with no problem unless one is given.
ChapterSequence sequence_of(std::vector<std::string> chapters, SequenceProblem problem = SequenceProblem::None,
                            std::string problem_file = "") {
  ChapterSequence sequence;
  sequence.chapter_paths = std::move(chapters);
  sequence.problem = problem;
  sequence.problem_file = std::move(problem_file);
  return sequence;
}

TEST(PlanRecordings, JoinsCompleteRecordingsNextToTheirFirstChapter) {
  // Without --out, a sequence of two or more chapters with no problem joins to its first chapter's
  // path plus "_joined.mp4". One chapter with no problem is OneChapter, and any problem is
  // Refused. The plan keeps the input order.
  const auto plan = cli::plan_recordings(
      {sequence_of({"card/GOPR0007.MP4", "card/GP010007.MP4"}), sequence_of({"card/GH010044.MP4"}),
       sequence_of({"card/GX010045.MP4", "card/GX030045.MP4"}, SequenceProblem::MissingChapter, "GX020045.MP4"),
       sequence_of({"card/GX020046.MP4"}, SequenceProblem::MissingChapter, "GX010046.MP4")},
      std::nullopt);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 4u);
  const std::pair<Verdict, std::string> expected[] = {
      {Verdict::Join, "card/GOPR0007.MP4_joined.mp4"},
      {Verdict::OneChapter, ""},
      {Verdict::Refused, ""},
      {Verdict::Refused, ""},  // one chapter, but not the first: the recording is incomplete
  };
  for (std::size_t i = 0; i < plan->size(); ++i) {
    EXPECT_EQ((*plan)[i].verdict, expected[i].first) << i;
    EXPECT_EQ((*plan)[i].output_path, expected[i].second) << i;
  }
  // The join gets the chapter paths exactly as the sequence listed them.
  EXPECT_EQ((*plan)[0].sequence.chapter_paths, (std::vector<std::string>{"card/GOPR0007.MP4", "card/GP010007.MP4"}));
}

TEST(PlanRecordings, OutNeedsExactlyOneRecording) {
  const ChapterSequence joinable = sequence_of({"card/GX010042.MP4", "card/GX020042.MP4"});
  const ChapterSequence single = sequence_of({"card/GH010044.MP4"});

  // With exactly one recording, the given output path replaces the "_joined.mp4" name.
  const auto one = cli::plan_recordings({joinable}, "trip.mp4");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->front().output_path, "trip.mp4");

  // A recording left alone still counts: the command line named more than one output could hold.
  struct RefusedCase {
    std::vector<ChapterSequence> recordings;
    std::string message;
  };
  // The count covers every recording named, the one-chapter one included. Only the case with
  // several recordings adds the hint about joining without --out.
  const RefusedCase cases[] = {
      {{joinable, single},
       "--out needs exactly one recording, but the paths name 2; without --out each is joined next to its first "
       "chapter"},
      {{}, "--out needs exactly one recording, but the paths name none"},
  };
  for (const RefusedCase& c : cases) {
    const auto plan = cli::plan_recordings(c.recordings, "trip.mp4");
    // A refusal comes back as an InvalidInput error rather than as a plan with refused entries.
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(plan.error().message(), c.message);
  }
}

TEST(ChaptersTexts, SummaryAndRefusals) {
  // "recording" is singular only when exactly one was joined; the skipped and failed counts use
  // the same wording whatever their value.
  const std::pair<cli::Tally, const char*> summaries[] = {
      {{0, 0, 0}, "0 recordings joined, 0 skipped, 0 failed\n"},
      {{1, 0, 0}, "1 recording joined, 0 skipped, 0 failed\n"},
      {{3, 1, 2}, "3 recordings joined, 1 skipped, 2 failed\n"},
  };
  for (const auto& [tally, text] : summaries) EXPECT_EQ(cli::summary_text(tally), text);

  // The message names the sequence's first path and the problem file, even when the missing
  // chapter is the first one.
  EXPECT_EQ(cli::refused_text(sequence_of({"card/GP010007.MP4"}, SequenceProblem::MissingChapter, "GOPR0007.MP4")),
            "Not joining the recording of card/GP010007.MP4: chapter GOPR0007.MP4 is missing\n");
  // A path that differs only in letter case is reported as that chapter repeated.
  EXPECT_EQ(cli::refused_text(sequence_of({"card/GX010042.MP4", "card/GX020042.MP4", "card/gx020042.mp4"},
                                          SequenceProblem::RepeatedChapter, "gx020042.mp4")),
            "Not joining the recording of card/GX010042.MP4: gx020042.mp4 is chapter 2 again\n");
  EXPECT_EQ(cli::one_chapter_text(sequence_of({"card/GH010044.MP4"})),
            "Skipping the recording of card/GH010044.MP4: it has only one chapter\n");
  EXPECT_EQ(cli::join_failed_text(sequence_of({"card/GX010046.MP4", "card/GX020046.MP4"})),
            "Failed to join the recording of card/GX010046.MP4\n");
}

TEST(ChaptersTexts, WhyEachPartBelongsAndWhyARecordingIsRefused) {
  CardRecording recording;
  // Builds a RecordingPart with a path, a reason, a chapter number and the gap to the part before,
  // in seconds.
  const auto part = [](std::string path, PartReason reason, int chapter, double gap) {
    RecordingPart p;
    p.path = std::move(path);
    p.reason = reason;
    p.chapter = chapter;
    p.gap_seconds = gap;
    return p;
  };
  recording.parts = {part("card/GX010042.MP4", PartReason::ChapterByName, 1, 0),
                     part("card/GX020042.MP4", PartReason::ChapterByName, 2, 0),
                     part("card/DJI_1.MP4", PartReason::FirstPart, 1, 0),
                     part("card/DJI_2.MP4", PartReason::Continues, 1, 0.44),
                     part("card/DJI_3.MP4", PartReason::Continues, 1, -0.61),
                     part("card/DJI_4.MP4", PartReason::Continues, 1, 0.02)};
  // Only the file names are printed. A positive gap reads "after" and a negative one "before" with
  // its size, to one decimal: 0.44 prints 0.4 and -0.61 prints 0.6. A gap of 0.02 prints as
  // starting as the part before ends.
  const char* expected[] = {
      "  GX010042.MP4: chapter 1 by name\n",
      "  GX020042.MP4: chapter 2 by name\n",
      "  DJI_1.MP4: first part\n",
      "  DJI_2.MP4: starts 0.4 s after DJI_1.MP4 ends, same settings\n",
      "  DJI_3.MP4: starts 0.6 s before DJI_2.MP4 ends, same settings\n",
      "  DJI_4.MP4: starts as DJI_3.MP4 ends, same settings\n",
  };
  for (std::size_t i = 0; i < recording.parts.size(); ++i)
    EXPECT_EQ(cli::part_reason_text(recording, i), expected[i]);

  CardRecording doubtful;
  // Two parts with no problem set; each case below sets the problem, its file and its detail
  // before planning.
  doubtful.parts = {part("card/DJI_1.MP4", PartReason::FirstPart, 1, 0), part("card/DJI_2.MP4", PartReason::Continues, 1, 0)};
  const std::pair<RecordingProblem, const char*> refusals[] = {
      {RecordingProblem::SettingsDiffer,
       "Not joining the recording of card/DJI_1.MP4: DJI_2.MP4 starts where the part before it ends, but its "
       "settings differ: what differs\n"},
      {RecordingProblem::ContinuesTwo,
       "Not joining the recording of card/DJI_1.MP4: which part DJI_2.MP4 belongs with is not clear: what differs\n"},
  };
  for (const auto& [problem, text] : refusals) {
    doubtful.problem = problem;
    doubtful.problem_file = "DJI_2.MP4";
    doubtful.problem_detail = "what differs";
    // plan_recordings also accepts CardRecordings. Either problem makes the recording Refused, and
    // refused_text ends with the detail after a colon.
    const auto plan = cli::plan_recordings(std::vector<CardRecording>{doubtful}, std::nullopt);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->front().verdict, Verdict::Refused);
    EXPECT_EQ(cli::refused_text(plan->front()), text);
  }
  // The dry-run summary keeps the counts of the normal one and says that nothing was written.
  EXPECT_EQ(cli::dry_run_summary_text({2, 1, 0}),
            "Dry run: 2 recordings would be joined, 1 skipped, 0 failed; nothing was written\n");
  // The joined output's extension becomes ".srt", and ".srt" is added when there is none. The dot
  // in the folder name "a.b/" is not taken as an extension.
  EXPECT_EQ(joined_sidecar_path("card/DJI_1.MP4_joined.mp4"), "card/DJI_1.MP4_joined.srt");
  EXPECT_EQ(joined_sidecar_path("trip"), "trip.srt");
  EXPECT_EQ(joined_sidecar_path("a.b/trip"), "a.b/trip.srt");
}

/// A card folder of empty files named like a real card's.
const std::vector<std::string> CARD = {
    "GX020042.MP4", "GX010042.MP4", "GL010042.LRV", "GL020042.LRV",  // a recording and its proxies
    "GP020043.MP4", "GOPR0043.MP4", "GP010043.MP4",                  // HERO5 naming
    "GH010044.MP4",                                                  // one chapter
    "GX010045.MP4", "GX030045.MP4",                                  // a gap
    "GX010046.MP4", "GX020046.MP4",                                  // the join fails
    "GOPR0043.THM", "GX010042.MP4_joined.mp4",                       // ignored
};

struct RunCase {
  const char* name;
  std::vector<std::string> arguments;  ///< "card" is the card folder, relative to the test's folder
  // Each inner list is one join request: its chapter paths in order, then the output path last.
  std::vector<std::vector<std::string>> joins;  ///< the chapters of each join asked for, then its output
  // Paths in the transcript are relative to the test folder, with '/' as the separator.
  std::string transcript;  ///< every message in order, standard error ones marked "E:"
  // In these cases, 0 means nothing failed, 101 means a recording was refused or failed to join,
  // and 1 means the run stopped on its arguments or paths before any join.
  int status;
};
// Lets googletest print a case by its name instead of by its bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class RunChapters : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunChapters, JoinsEachCompleteRecordingAndSaysWhatBecameOfEveryOne) {
  const RunCase& c = GetParam();
  // Each case gets a fresh folder, so no run sees files left by another.
  TempDir dir;
  fs::create_directory(dir.path() / "card");
  for (const std::string& name : CARD) std::ofstream(dir.path() / "card" / name) << "x";
  // The trailing '/' makes the root prefix and its separator vanish together from printed paths.
  const std::string root = dir.path().string() + "/";
  const auto relative = [&root](std::string text) {
    // Every occurrence is removed, since one message can hold several paths.
    for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.erase(at, root.size());
#ifdef _WIN32
    // The program puts Windows' own separator between a folder and a name; the table writes '/'.
    std::replace(text.begin(), text.end(), '\\', '/');
#endif
    return text;
  };
  std::vector<std::string> arguments;
  // Only arguments starting with "card" become absolute. Options, "trip.mp4" and "nowhere" stay as
  // given, so "nowhere" is looked up from the current directory.
  for (const std::string& a : c.arguments) arguments.push_back(a.rfind("card", 0) == 0 ? root + a : a);

  std::string transcript;
  std::vector<std::vector<std::string>> joins;
  // The first callback collects every message in order; the second stands in for the join and
  // touches no files.
  const int status = cli::run_chapters(
      arguments,
      [&](Stream stream, const std::string& text) {
        transcript += (stream == Stream::Err ? "E:" : "") + relative(text);
      },
      [&](const std::vector<std::string>& chapters, const std::string& output_path) -> Status {
        joins.emplace_back();
        for (const std::string& chapter : chapters) joins.back().push_back(relative(chapter));
        joins.back().push_back(relative(output_path));
        // Only the recording whose last chapter is GX020046 fails, as CARD's "the join fails"
        // recording. run_chapters then prints the error with its kind and counts the recording as
        // failed.
        if (chapters.back().find("GX020046") != std::string::npos)
          return Error(ErrorKind::InvalidData, "GX020046.MP4: not a movie");
        return success();
      });

  EXPECT_EQ(transcript, c.transcript);
  EXPECT_EQ(joins, c.joins);
  EXPECT_EQ(status, c.status);
}

// Before each join, run_chapters prints "Merging file" for every chapter. The LRV proxies form
// their own recording and are joined apart from the MP4s. The THM file and the earlier joined
// output are ignored in a folder scan. The refusal of the recording with a gap and the failed join
// both count as failed, which makes 2 failed and status 101.
const std::string CARD_TRANSCRIPT =
    "Merging file card/GX010042.MP4\nMerging file card/GX020042.MP4\n"
    "Merging file card/GL010042.LRV\nMerging file card/GL020042.LRV\n"
    "Merging file card/GOPR0043.MP4\nMerging file card/GP010043.MP4\nMerging file card/GP020043.MP4\n"
    "Skipping the recording of card/GH010044.MP4: it has only one chapter\n"
    "E:Not joining the recording of card/GX010045.MP4: chapter GX020045.MP4 is missing\n"
    "Merging file card/GX010046.MP4\nMerging file card/GX020046.MP4\n"
    "E:Error: GX020046.MP4: not a movie (invalid data)\n"
    "E:Failed to join the recording of card/GX010046.MP4\n"
    "3 recordings joined, 1 skipped, 2 failed\n";

// A recording named more than once is joined once, at its first mention. Naming any chapter brings
// in the whole recording, and a proxy brings in only the proxies. --out is accepted when a single
// recording is named, even if nothing is joined. It is refused with status 1 when a folder holds
// six recordings, the skipped and refused ones included. Missing paths are all reported, and a
// file not named like a chapter is an error when named directly, before any join.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunChapters,
    ::testing::Values(
        RunCase{"WholeCard",
                {"--chapters", "card"},
                {{"card/GX010042.MP4", "card/GX020042.MP4", "card/GX010042.MP4_joined.mp4"},
                 {"card/GL010042.LRV", "card/GL020042.LRV", "card/GL010042.LRV_joined.mp4"},
                 {"card/GOPR0043.MP4", "card/GP010043.MP4", "card/GP020043.MP4", "card/GOPR0043.MP4_joined.mp4"},
                 {"card/GX010046.MP4", "card/GX020046.MP4", "card/GX010046.MP4_joined.mp4"}},
                CARD_TRANSCRIPT,
                101},
        // The folder, again with a slash, and one of its files name the same recordings: each is joined once.
        RunCase{"RecordingsNamedTwiceJoinedOnce",
                {"card/GP020043.MP4", "--chapters", "card", "card/", "card/GX020042.MP4"},
                {{"card/GOPR0043.MP4", "card/GP010043.MP4", "card/GP020043.MP4", "card/GOPR0043.MP4_joined.mp4"},
                 {"card/GX010042.MP4", "card/GX020042.MP4", "card/GX010042.MP4_joined.mp4"},
                 {"card/GL010042.LRV", "card/GL020042.LRV", "card/GL010042.LRV_joined.mp4"},
                 {"card/GX010046.MP4", "card/GX020046.MP4", "card/GX010046.MP4_joined.mp4"}},
                "Merging file card/GOPR0043.MP4\nMerging file card/GP010043.MP4\nMerging file card/GP020043.MP4\n"
                "Merging file card/GX010042.MP4\nMerging file card/GX020042.MP4\n"
                "Merging file card/GL010042.LRV\nMerging file card/GL020042.LRV\n"
                "Skipping the recording of card/GH010044.MP4: it has only one chapter\n"
                "E:Not joining the recording of card/GX010045.MP4: chapter GX020045.MP4 is missing\n"
                "Merging file card/GX010046.MP4\nMerging file card/GX020046.MP4\n"
                "E:Error: GX020046.MP4: not a movie (invalid data)\n"
                "E:Failed to join the recording of card/GX010046.MP4\n"
                "3 recordings joined, 1 skipped, 2 failed\n",
                101},
        RunCase{"OneFileWithOut",
                {"--chapters", "card/GP010043.MP4", "--out", "trip.mp4"},
                {{"card/GOPR0043.MP4", "card/GP010043.MP4", "card/GP020043.MP4", "trip.mp4"}},
                "Merging file card/GOPR0043.MP4\nMerging file card/GP010043.MP4\nMerging file card/GP020043.MP4\n"
                "1 recording joined, 0 skipped, 0 failed\n",
                0},
        RunCase{"OnlyOneChapter",
                {"--chapters", "card/GH010044.MP4", "--out", "trip.mp4"},
                {},
                "Skipping the recording of card/GH010044.MP4: it has only one chapter\n"
                "0 recordings joined, 1 skipped, 0 failed\n",
                0},
        RunCase{"ProxyOfOneRecordingOnly",
                {"--chapters", "card/GL020042.LRV"},
                {{"card/GL010042.LRV", "card/GL020042.LRV", "card/GL010042.LRV_joined.mp4"}},
                "Merging file card/GL010042.LRV\nMerging file card/GL020042.LRV\n"
                "1 recording joined, 0 skipped, 0 failed\n",
                0},
        RunCase{"GapAlone", {"--chapters", "card/GX030045.MP4"}, {},
                "E:Not joining the recording of card/GX010045.MP4: chapter GX020045.MP4 is missing\n"
                "0 recordings joined, 0 skipped, 1 failed\n",
                101},
        RunCase{"OutWithSeveralRecordingsRefusedBeforeAnything",
                {"--chapters", "card", "--out", "trip.mp4"},
                {},
                "E:Error: --out needs exactly one recording, but the paths name 6; without --out each is joined next "
                "to its first chapter (invalid input parameter)\n",
                1},
        RunCase{"MissingPathRefusedBeforeAnything",
                {"--chapters", "card", "nowhere", "card/GX010099.MP4"},
                {},
                "E:Error: nowhere: " + system_words("No such file or directory", "File not found") +
                    " (entity not found, os error 2)\n"
                    "E:Error: card/GX010099.MP4: " +
                    system_words("No such file or directory", "File not found") + " (entity not found, os error 2)\n",
                1},
        RunCase{"FileNamedLikeNoChapter",
                {"--chapters", "card/GOPR0043.THM"},
                {},
                "E:Error: card/GOPR0043.THM: not named like a GoPro chapter file (invalid input parameter)\n",
                1},
        RunCase{"NoPath",
                {"--chapters", "--out", "trip.mp4"},
                {},
                "E:No folder or chapter file given to --chapters\n",
                1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A folder with no chapter files, only a THM, is not a failure: the summary is all zeros and the
// status is 0. The join callback fails the test if it is ever called.
TEST(RunChaptersOnAnEmptyCard, NothingToJoinIsNoFailure) {
  TempDir dir;
  std::ofstream(dir.path() / "GOPR0001.THM") << "x";
  std::string transcript;
  // The stream is ignored here, so standard output and standard error messages land in one
  // transcript.
  const int status = cli::run_chapters(
      {"--chapters", dir.path().string()}, [&](Stream, const std::string& text) { transcript += text; },
      [](const std::vector<std::string>&, const std::string&) -> Status {
        ADD_FAILURE() << "nothing to join";
        return success();
      });
  EXPECT_EQ(transcript, "0 recordings joined, 0 skipped, 0 failed\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace reelknit::testing
