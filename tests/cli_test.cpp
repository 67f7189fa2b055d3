// The command's pure pieces: the argument walk against a made-up file system,
// the default output name, and the exact texts it prints.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "bin/cli.h"
#include "support/mp4_inspect.h"
#include "support/temp_dir.h"

namespace reelknit::testing {
namespace {

using namespace std::chrono_literals;
using cli::Stream;

struct WalkCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> inputs;
  std::optional<std::string> output_path;
  std::string transcript;  ///< every message in order, standard error ones marked "E:"
  bool sync = true;
  bool dry_run = false;
};
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class ArgumentWalk : public ::testing::TestWithParam<WalkCase> {};

// Runs each argument list against a made-up file system, so no real file is touched. Existence is
// a lookup in a fixed set, and every message is appended to one string with standard error ones
// marked "E:". That lets one comparison check both the texts and their order across the two
// streams.
TEST_P(ArgumentWalk, AcceptsInputsAndChoosesTheOutput) {
  const WalkCase& c = GetParam();
  // Each name here is chosen for a case. ".." exists yet has no default output name, and "x.mp4"
  // exists so LastOutWins shows that an existing --out value is still not an input. Names like
  // "missing.mp4", "gone.mp4" and "--out=x.mp4" are absent, so they draw the "File doesn't exist"
  // message.
  const std::set<std::string> existing = {"a.mp4", "b.mp4", "clips/GX010001.MP4", "..", "x.mp4"};
  std::string transcript;
  // The second argument answers whether a path exists and the third receives each message with its
  // stream; the returned request carries the inputs, output path and flags checked below.
  const auto request = cli::walk_arguments(
      c.arguments, [&](const std::string& path) { return existing.count(path) > 0; },
      [&](Stream stream, const std::string& text) { transcript += (stream == Stream::Err ? "E:" : "") + text; });
  EXPECT_EQ(request.inputs, c.inputs);
  EXPECT_EQ(request.output_path, c.output_path);
  EXPECT_EQ(transcript, c.transcript);
  EXPECT_EQ(request.sync, c.sync);
  EXPECT_EQ(request.dry_run, c.dry_run);
}

// The lambda at the end turns each case's name into the test's suffix, so names must stay unique
// identifiers. For example, in UnnameableFirstInputLeavesNoOutput ".." exists and is accepted, but
// default_output_path("..") gives nothing. The later "a.mp4" does not stand in for it, so
// output_path stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentWalk,
    ::testing::Values(
        WalkCase{"Nothing", {}, {}, std::nullopt, ""},
        WalkCase{"DefaultFromFirstInput",
                 {"a.mp4", "b.mp4"},
                 {"a.mp4", "b.mp4"},
                 "a.mp4_joined.mp4",
                 "Merging file a.mp4\nMerging file b.mp4\n"},
        WalkCase{"DefaultKeepsDirectory",
                 {"clips/GX010001.MP4"},
                 {"clips/GX010001.MP4"},
                 "clips/GX010001.MP4_joined.mp4",
                 "Merging file clips/GX010001.MP4\n"},
        WalkCase{"OutBeforeInputs",
                 {"--out", "joined.mp4", "a.mp4", "b.mp4"},
                 {"a.mp4", "b.mp4"},
                 "joined.mp4",
                 "Merging file a.mp4\nMerging file b.mp4\n"},
        WalkCase{"OutAfterInputsReplacesDefault",
                 {"a.mp4", "b.mp4", "--out", "joined.mp4"},
                 {"a.mp4", "b.mp4"},
                 "joined.mp4",
                 "Merging file a.mp4\nMerging file b.mp4\n"},
        WalkCase{"LastOutWins", {"a.mp4", "--out", "x.mp4", "--out", "y.mp4"}, {"a.mp4"}, "y.mp4",
                 "Merging file a.mp4\n"},
        WalkCase{"TrailingOutIgnored", {"a.mp4", "--out"}, {"a.mp4"}, "a.mp4_joined.mp4", "Merging file a.mp4\n"},
        WalkCase{"OnlyTrailingOut", {"--out"}, {}, std::nullopt, ""},
        WalkCase{"NoFsyncAnywhere", {"a.mp4", "--no-fsync", "b.mp4"}, {"a.mp4", "b.mp4"}, "a.mp4_joined.mp4",
                 "Merging file a.mp4\nMerging file b.mp4\n", false},
        WalkCase{"NoFsyncAsTheOutputsName", {"a.mp4", "--out", "--no-fsync"}, {"a.mp4"}, "--no-fsync",
                 "Merging file a.mp4\n", true},
        WalkCase{"DryRunAnywhere", {"a.mp4", "--dry-run", "b.mp4"}, {"a.mp4", "b.mp4"}, "a.mp4_joined.mp4",
                 "Merging file a.mp4\nMerging file b.mp4\n", true, true},
        WalkCase{"DryRunAsTheOutputsName", {"a.mp4", "--out", "--dry-run"}, {"a.mp4"}, "--dry-run",
                 "Merging file a.mp4\n", true, false},
        // The value of --out is never an input, even when it names an existing file or is "--out" itself.
        WalkCase{"OutValueIsNeverAnInput", {"--out", "a.mp4", "b.mp4"}, {"b.mp4"}, "a.mp4", "Merging file b.mp4\n"},
        WalkCase{"OutTakesOutAsValue", {"--out", "--out", "a.mp4"}, {"a.mp4"}, "--out", "Merging file a.mp4\n"},
        WalkCase{"OutAloneSetsOutputButNoInputs", {"--out", "x.mp4"}, {}, "x.mp4", ""},
        WalkCase{"MissingInputSkipped",
                 {"missing.mp4", "a.mp4", "b.mp4"},
                 {"a.mp4", "b.mp4"},
                 "a.mp4_joined.mp4",
                 "E:File doesn't exist missing.mp4\nMerging file a.mp4\nMerging file b.mp4\n"},
        WalkCase{"MessagesKeepArgumentOrder",
                 {"a.mp4", "gone.mp4", "b.mp4"},
                 {"a.mp4", "b.mp4"},
                 "a.mp4_joined.mp4",
                 "Merging file a.mp4\nE:File doesn't exist gone.mp4\nMerging file b.mp4\n"},
        WalkCase{"LookalikesOfOutAreInputs",
                 {"--out=x.mp4", "-o", "--OUT", "a.mp4"},
                 {"a.mp4"},
                 "a.mp4_joined.mp4",
                 "E:File doesn't exist --out=x.mp4\nE:File doesn't exist -o\nE:File doesn't exist --OUT\n"
                 "Merging file a.mp4\n"},
        WalkCase{"SameInputTwice", {"a.mp4", "a.mp4"}, {"a.mp4", "a.mp4"}, "a.mp4_joined.mp4",
                 "Merging file a.mp4\nMerging file a.mp4\n"},
        // The default comes from the first accepted input only: a later one does not stand in for it.
        WalkCase{"UnnameableFirstInputLeavesNoOutput", {"..", "a.mp4"}, {"..", "a.mp4"}, std::nullopt,
                 "Merging file ..\nMerging file a.mp4\n"},
        WalkCase{"UnnameableFirstInputWithOut", {"..", "a.mp4", "--out", "j.mp4"}, {"..", "a.mp4"}, "j.mp4",
                 "Merging file ..\nMerging file a.mp4\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The first --help, -h or --version decides the mode. Failing those, a --chapters anywhere gives
// Chapters, and otherwise the mode is Join. The word after --out is skipped as its value. For
// example, in {"--out", "-h", "--version"} the "-h" is the output name, so --version wins.
TEST(ChooseMode, FirstHelpOrVersionWinsWhereverItStandsThenChapters) {
  using cli::Mode;
  const std::pair<std::vector<std::string>, Mode> cases[] = {
      {{}, Mode::Join},
      {{"a.mp4", "b.mp4", "--out", "j.mp4"}, Mode::Join},
      {{"--help"}, Mode::Help},
      {{"-h"}, Mode::Help},
      {{"--version"}, Mode::Version},
      {{"a.mp4", "missing.mp4", "--out", "j.mp4", "--help"}, Mode::Help},
      {{"a.mp4", "--version", "b.mp4"}, Mode::Version},
      {{"--version", "--help"}, Mode::Version},
      {{"-h", "--version"}, Mode::Help},
      {{"--chapters", "DCIM/100GOPRO"}, Mode::Chapters},
      {{"GX010042.MP4", "--out", "trip.mp4", "--chapters"}, Mode::Chapters},
      {{"--chapters", "DCIM/100GOPRO", "--help"}, Mode::Help},
      {{"--out", "--chapters", "a.mp4"}, Mode::Join},
      {{"--chapters=DCIM", "--CHAPTERS"}, Mode::Join},
      // The value of --out is a name, whatever it looks like.
      {{"a.mp4", "--out", "--help"}, Mode::Join},
      {{"--out", "-h", "--version"}, Mode::Version},
      {{"a.mp4", "--out"}, Mode::Join},
      // Lookalikes stay inputs.
      {{"--help=all", "-help", "--HELP", "-H", "-v", "-V", "--versions"}, Mode::Join},
  };
  // The arguments are joined with spaces only for the failure message, so a failing case can be
  // told from the others.
  for (const auto& [arguments, mode] : cases) {
    std::string shown;
    for (const std::string& a : arguments) shown += a + " ";
    EXPECT_EQ(cli::choose_mode(arguments), mode) << shown;
  }
}

// An empty output means the input has no final name to build a default from.
struct NameCase {
  const char* input;
  std::optional<std::string> output;
};

// Trailing slashes are dropped, then "_joined.mp4" is appended to the final component while the
// directory part is kept as written. For example, "a//b//" becomes "a//b_joined.mp4". A final
// component of ".", ".." or none (a root) gives no name.
TEST(DefaultOutputPath, FinalComponentPlusJoinedInSameDirectory) {
  const NameCase cases[] = {
      {"clips/GX010001.MP4", "clips/GX010001.MP4_joined.mp4"},
      {"take1", "take1_joined.mp4"},
      {"/media/card/DJI_0001.MP4", "/media/card/DJI_0001.MP4_joined.mp4"},
      {"./a.mp4", "./a.mp4_joined.mp4"},
      {"a.tar.mp4", "a.tar.mp4_joined.mp4"},
      {".hidden", ".hidden_joined.mp4"},
      {"...", "..._joined.mp4"},
      {"clips/", "clips_joined.mp4"},    // a directory given with a trailing slash
      {"a//b//", "a//b_joined.mp4"},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"clips/.", std::nullopt},
      {"clips/..", std::nullopt},
      {"../..", std::nullopt},
      {"clips/../", std::nullopt},
  };
  for (const NameCase& c : cases) EXPECT_EQ(cli::default_output_path(c.input), c.output) << c.input;
}

// ASSERT is used on the two links because the cases below depend on them. The dangling link shows
// that existence is judged at the link's target, not at the link itself.
TEST(PathExists, FollowsSymbolicLinks) {
  TempDir dir;
  const std::string file = dir.file("a.mp4");
  write_file(file, Bytes{1, 2, 3});
  ASSERT_EQ(::symlink(file.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  const std::pair<std::string, bool> cases[] = {
      {file, true},
      {dir.file("link"), true},
      {dir.file("dangling"), false},
      {dir.path().string(), true},   // a directory exists too
      {dir.file("a.mp4/x"), false},  // ENOTDIR on the way
      {dir.file("nothing"), false},
      {"", false},
  };
  for (const auto& [path, exists] : cases) EXPECT_EQ(cli::path_exists(path), exists) << path;
}

// The leading carriage return and the missing newline let each update overwrite the same terminal
// line. The percentage is rounded to two decimals, so 0.123456 gives 12.35.
TEST(Messages, ProgressHasTwoDecimalsAndNoLineBreak) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "\rMerging... 0.00%"},       {1.0 / 30, "\rMerging... 3.33%"},  {0.1, "\rMerging... 10.00%"},
      {0.55, "\rMerging... 55.00%"},     {0.123456, "\rMerging... 12.35%"}, {0.9999, "\rMerging... 99.99%"},
      {1.0, "\rMerging... 100.00%"},
  };
  for (const auto& [fraction, text] : cases) EXPECT_EQ(cli::progress_text(fraction), text) << fraction;
}

// The time is cut, not rounded, to whole milliseconds. So 2345600us, which is 2.3456 s, prints
// 2.345, and 999us prints 0.000.
TEST(Messages, ElapsedTimeCutToMillisecondsWithThreeDecimals) {
  // After the carriage return these sixteen spaces follow the time, covering characters that a
  // longer progress line left behind on that line.
  const std::string blanks(16, ' ');
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {2345600us, "2.345"},  // cut, not rounded
      {0ns, "0.000"},
      {999999us, "0.999"},
      {1ms, "0.001"},
      {999us, "0.000"},
      {3723s + 500us, "3723.000"},
      {61s + 70ms, "61.070"},
  };
  // A failure shows the elapsed time as its raw nanosecond count.
  for (const auto& [elapsed, seconds] : cases)
    EXPECT_EQ(cli::done_text(elapsed), "\rDone in " + seconds + "s" + blanks + "\n") << elapsed.count();
}

// The version string is built by literal concatenation with the REELKNIT_VERSION macro. The help
// text is checked only to contain each option, not for its exact wording. A fatal error reads the
// message, then its kind in parentheses, and an os error number only when the error came from
// errno.
TEST(Messages, Texts) {
  EXPECT_EQ(cli::version_text(), "reelknit " REELKNIT_VERSION "\n");
  for (const char* option : {"--out output", "--chapters path", "-h, --help", "--version", "--no-fsync", "--dry-run"})
    EXPECT_NE(cli::help_text().find(option), std::string::npos) << option;
  EXPECT_EQ(cli::merging_file_text("clips/a.mp4"), "Merging file clips/a.mp4\n");
  EXPECT_EQ(cli::no_inputs_text(), "No input files!\n");
  EXPECT_EQ(cli::output_file_text("a.mp4_joined.mp4"), "Output file a.mp4_joined.mp4\n");
  EXPECT_EQ(cli::fatal_error_text(Error::from_errno(ENOENT)),
            "Error: No such file or directory (entity not found, os error 2)\n");
  EXPECT_EQ(cli::fatal_error_text(Error(ErrorKind::UnexpectedEof, "failed to fill whole buffer")),
            "Error: failed to fill whole buffer (unexpected end of file)\n");
  const std::string no_name = cli::no_output_name_text("..");
  EXPECT_NE(no_name.find(".."), std::string::npos);
  EXPECT_NE(no_name.find("--out"), std::string::npos);
  // The first newline being the last character means the message is one line ending in a newline.
  EXPECT_EQ(no_name.find('\n'), no_name.size() - 1);  // one line
}

// Signals with a known name print that name; any other prints as "signal" followed by its number,
// as SIGUSR1 shows.
TEST(Messages, AStoppedRunNamesTheSignalAndTheOutput) {
  EXPECT_EQ(cli::stopped_text(SIGINT, "trip.mp4"),
            "Stopped by SIGINT before the join was finished: nothing was written to trip.mp4\n");
  EXPECT_EQ(cli::signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(cli::signal_name(SIGHUP), "SIGHUP");
  EXPECT_EQ(cli::signal_name(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

}  // namespace
}  // namespace reelknit::testing
