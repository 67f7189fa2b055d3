// The file time copy on real files: the output gets the input's modification
// time and keeps its access time, by utimensat and by the utimes route; a
// failure is one warning and nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/posix/file_times.h"
#include "reelknit/join.h"
#include "reelknit/log.h"
#include "support/mp4_inspect.h"
#include "support/temp_dir.h"

namespace reelknit {
// Failed comparisons show times as the log writes them.
void PrintTo(const FileTime& time, std::ostream* out) { *out << file_time_text(time); }
}  // namespace reelknit

namespace reelknit::testing {
namespace {

struct Times {
  FileTime accessed;
  FileTime modified;
};

// Writes both times with utimensat at full nanosecond precision and flag 0, so a symbolic link at
// `path` is followed; being void, the helper may use ASSERT_EQ, which on failure records the error
// and returns from this helper only, so the caller carries on.
void set_times(const std::string& path, const Times& times) {
  struct timespec values[2] {};
  values[0] = {static_cast<time_t>(times.accessed.seconds), static_cast<long>(times.accessed.nanoseconds)};
  values[1] = {static_cast<time_t>(times.modified.seconds), static_cast<long>(times.modified.nanoseconds)};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), values, 0), 0) << path;
}

// Uses EXPECT_EQ because a function that returns a value cannot use ASSERT; if stat fails, `info`
// stays zero-initialised and both returned times read as {0, 0}.
Times times_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {{static_cast<std::int64_t>(info.st_atim.tv_sec), static_cast<std::uint32_t>(info.st_atim.tv_nsec)},
          {static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)}};
}

// One captured log record; the defaulted == compares level, target and message, so an expected
// vector must match the captured lines in number and order exactly.
struct Line {
  LogLevel level;
  std::string target;
  std::string message;
  bool operator==(const Line&) const = default;
};

// Lets gtest print a Line in a failed comparison, with the level shown as its integer value.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << static_cast<int>(line.level) << " " << line.target << ": " << line.message;
}

/// Collects every log line, debug included, for the length of a test.
class LogCapture {
 public:
  // Raises the level filter to Trace so debug lines reach the sink; the sink captures `this`,
  // which is why the destructor must clear it.
  LogCapture() {
    set_max_level(LevelFilter::Trace);
    set_sink([this](const LogRecord& record) {
      lines.push_back({record.level, std::string(record.target), std::string(record.message)});
    });
  }
  // Turns logging off and drops the sink, so no later code writes into a destroyed capture or
  // keeps logging on.
  ~LogCapture() {
    set_max_level(LevelFilter::Off);
    set_sink(nullptr);
  }
  std::vector<Line> lines;
};

/// The output's access time before the copy: sub-microsecond digits show a cut.
constexpr FileTime OUTPUT_ACCESSED{1600000000, 123456789};
// The output's modification time before the copy: a successful copy replaces it, and every failure
// case expects it unchanged.
constexpr FileTime OUTPUT_MODIFIED{1650000000, 0};

// Chooses the route passed to update_file_times_using: platform_utimensat when set, nullptr (the
// utimes route) when not.
struct Route {
  const char* name;
  bool use_utimensat;
};
void PrintTo(const Route& r, std::ostream* out) { *out << r.name; }

struct TimeCase {
  const char* name;
  FileTime input_modified;
  FileTime expected_modified;             ///< by utimensat
  FileTime expected_modified_by_utimes;   ///< cut to microseconds
  const char* logged;
};
void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

// Parameterised over every pairing of the two routes with the five time cases, so ten tests run.
class FileTimeCopy : public ::testing::TestWithParam<std::tuple<Route, TimeCase>> {
 protected:
  // Each test starts from two fresh files whose output times are known, so the test can tell which
  // of them the copy rewrote.
  void SetUp() override {
    write_file(input, Bytes{1});
    write_file(output, Bytes{2});
    set_times(output, {OUTPUT_ACCESSED, OUTPUT_MODIFIED});
  }

  UtimensatFunction route() const { return std::get<0>(GetParam()).use_utimensat ? platform_utimensat() : nullptr; }

  // Declared before `input` and `output` so it is built first; their initialisers call dir.file.
  TempDir dir;
  const std::string input = dir.file("GX010001.MP4");
  const std::string output = dir.file("GX010001.MP4_joined.mp4");
};

TEST_P(FileTimeCopy, OutputTakesInputModificationTime) {
  const auto& [route_case, time_case] = GetParam();
  // The input's access time of 1000 s differs from the output's, so the checks show that only the
  // modification time is carried over.
  set_times(input, {{1000, 0}, time_case.input_modified});
  // Created after the times are set, so only the lines logged by the update itself are captured.
  LogCapture log;

  update_file_times_using(input, output, route());

  const Times after = times_of(output);
  if (route_case.use_utimensat) {
    EXPECT_EQ(after.modified, time_case.expected_modified);
    EXPECT_EQ(after.accessed, OUTPUT_ACCESSED);  // left alone
  } else {
    EXPECT_EQ(after.modified, time_case.expected_modified_by_utimes);
    // The utimes route writes the access time back as well, at microsecond precision: 123456789 ns
    // becomes 123456000 ns.
    EXPECT_EQ(after.accessed, (FileTime{OUTPUT_ACCESSED.seconds, 123456000}));  // rewritten, cut to microseconds
  }
  EXPECT_EQ(times_of(input).modified, time_case.input_modified);
  // Exactly one debug line and no warning: a successful copy logs nothing else.
  const std::vector<Line> expected = {
      {LogLevel::Debug, "reelknit", "Updating modification time of " + output + " to " + time_case.logged}};
  EXPECT_EQ(log.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileTimeCopy,
    ::testing::Combine(::testing::Values(Route{"Utimensat", true}, Route{"Utimes", false}),
                       ::testing::Values(
                           TimeCase{"HalfSecond", {1700000000, 500000000}, {1700000000, 500000000},
                                    {1700000000, 500000000}, "1700000000.500000000s"},
                           TimeCase{"Nanoseconds", {1700000000, 12345}, {1700000000, 12345}, {1700000000, 12000},
                                    "1700000000.000012345s"},
                           TimeCase{"SubMicrosecond", {1700000000, 500000789}, {1700000000, 500000789},
                                    {1700000000, 500000000}, "1700000000.500000789s"},
                           // 1.5 s before the epoch: the nanosecond part stays positive.
                           TimeCase{"BeforeEpoch", {-2, 500000000}, {-2, 500000000}, {-2, 500000000},
                                    "-2.500000000s"},
                           TimeCase{"Epoch", {0, 0}, {0, 0}, {0, 0}, "0.000000000s"})),
    [](const auto& param_info) {
      // Names each test route_case, for example Utimensat_HalfSecond.
      return std::string(std::get<0>(param_info.param).name) + "_" + std::get<1>(param_info.param).name;
    });

// update_file_times, which takes no route, must set the time on the link's target, not on the
// link.
TEST(FileTimeCopyThroughLink, OutputSymbolicLinkIsFollowed) {
  TempDir dir;
  const std::string input = dir.file("in.mp4");
  const std::string target = dir.file("target.mp4");
  const std::string link = dir.file("link.mp4");
  write_file(input, Bytes{1});
  write_file(target, Bytes{2});
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  set_times(input, {{1000, 0}, {1700000000, 500000000}});

  update_file_times(input, link);

  EXPECT_EQ(times_of(target).modified, (FileTime{1700000000, 500000000}));
}

// A stand-in for utimensat that refuses, as the system does for a file the user does not own.
int refuse_not_owner(int, const char*, const struct timespec[2], int) {
  // Fails with EPERM in the way utimensat reports failure, so the warning carries code 1 and the
  // words for it.
  errno = EPERM;
  return -1;
}

struct FailureCase {
  const char* name;
  bool remove_input;
  bool remove_output;
  UtimensatFunction set_times;
  // Only InputDeleted has this false: with the input gone, its time can't be read, so no debug
  // line comes before the warning.
  bool logs_update;  ///< the input's time was read before the failure
  const char* warning;
};

TEST(FileTimeCopyFailure, OneWarningAndNothingChanged) {
  const FailureCase cases[] = {
      {"InputDeleted", true, false, platform_utimensat(), false,
       "Failed to update file times: No such file or directory (entity not found, os error 2)"},
      {"OutputNotOwned", false, false, refuse_not_owner, true,
       "Failed to update file times: Operation not permitted (permission denied, os error 1)"},
      {"OutputGone", false, true, platform_utimensat(), true,
       "Failed to update file times: No such file or directory (entity not found, os error 2)"},
      {"OutputGoneUtimesRoute", false, true, nullptr, true,
       "Failed to update file times: No such file or directory (entity not found, os error 2)"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.file("in.mp4");
    const std::string output = dir.file("out.mp4");
    write_file(input, Bytes{1});
    write_file(output, Bytes{2});
    set_times(input, {{1000, 0}, {1700000000, 500000000}});
    set_times(output, {OUTPUT_ACCESSED, OUTPUT_MODIFIED});
    // Files are removed only after their times are set, so set_times still works on them.
    if (c.remove_input) {
      ASSERT_EQ(::unlink(input.c_str()), 0);
    }
    if (c.remove_output) {
      ASSERT_EQ(::unlink(output.c_str()), 0);
    }
    LogCapture log;

    update_file_times_using(input, output, c.set_times);

    // The expected log is the optional debug line followed by exactly one warning.
    std::vector<Line> expected;
    if (c.logs_update)
      expected.push_back({LogLevel::Debug, "reelknit", "Updating modification time of " + output + " to 1700000000.500000000s"});
    expected.push_back({LogLevel::Warn, "reelknit", c.warning});
    EXPECT_EQ(log.lines, expected);
    // Where the output still exists, neither of its times changed; this holds even on the utimes
    // route, which would otherwise rewrite the access time.
    if (!c.remove_output) {
      EXPECT_EQ(times_of(output).modified, OUTPUT_MODIFIED);
      EXPECT_EQ(times_of(output).accessed, OUTPUT_ACCESSED);
    }
  }
}

// A tv_nsec of -1 or 1000000000 lies outside 0..999999999 and yields an ErrorKind::Other error; -2
// s with 500000000 ns, 1.5 s before the epoch, converts unchanged.
TEST(FileTime, StatTimeWithNanosecondsOutOfRangeIsNoPointInTime) {
  for (long nanoseconds : {-1L, 1000000000L}) {
    const auto time = file_time_from(timespec{5, nanoseconds});
    ASSERT_FALSE(time.ok());
    EXPECT_EQ(time.error().kind(), ErrorKind::Other);
  }
  EXPECT_EQ(file_time_from(timespec{-2, 500000000}).value(), (FileTime{-2, 500000000}));
}

}  // namespace
}  // namespace reelknit::testing
