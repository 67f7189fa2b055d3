// "reelknit --chapters": finds the recordings of a card (GoPro chapters by
// their names, every other camera's parts by continuity) and joins each
// complete one next to its first part, its subtitle files beside it. main.cpp lends it
// standard output and error and the join with its progress; everything else
// is here, in pieces the tests call directly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/cli.h"
#include "reelknit/cards.h"
#include "reelknit/chapters.h"
#include "reelknit/error.h"

namespace reelknit::cli {

/// A path cannot be searched, or --out does not name exactly one recording's
/// output; nothing is joined.
inline constexpr int EXIT_CHAPTERS_REFUSED = 1;

/// What "--chapters" asks for.
struct ChaptersRequest {
  std::vector<std::string> paths;          ///< folders and chapter files, in the order given
  std::optional<std::string> output_path;  ///< from the last "--out"
  bool sync = true;                        ///< false after "--no-fsync"
  bool dry_run = false;                    ///< "--dry-run": read everything, write nothing
};

/// Every argument but "--chapters" is a path, except that "--out" takes the
/// next argument as the output path as in a join (the last one counts, a
/// trailing one is ignored), "--no-fsync" clears `sync` and "--dry-run" sets `dry_run`.
ChaptersRequest chapters_arguments(const std::vector<std::string>& arguments);

/// The recordings some paths name.
struct Discovery {
  std::vector<CardRecording> recordings;  ///< each once, in the order the paths name them
  std::vector<std::string> error_texts;     ///< a line for each path that could not be searched
};

/// A folder names every recording in it, a file the recording it is a part
/// of. A recording named again (by its folder and by one of its files, or by
/// two of its chapters) keeps its first place.
Discovery discover_recordings(const std::vector<std::string>& paths);

/// What the command does with a recording.
enum class Verdict {
  Join,        ///< two parts or more, none missing
  OneChapter,  ///< nothing to join: left alone
  Refused,     ///< a missing, repeated or doubtful part: joining would make a wrong recording
};

struct PlannedRecording {
  CardRecording recording;
  /// The recording's parts as chapters (with its problem for a GoPro recording), for the messages.
  ChapterSequence sequence;
  Verdict verdict = Verdict::Join;
  std::string output_path;  ///< where a recording to join goes
  /// Where its joined subtitle files go; empty when no part has one.
  std::string sidecar_path;
  /// A part without a subtitle file, while another part has one: no joined subtitles are written.
  std::string sidecar_missing;
};

/// The verdict on each recording, in order; a recording to join goes to its
/// first chapter's default output name, or to `output_path` when given. An
/// InvalidInput error when `output_path` is given and there is not exactly one
/// recording, whatever its verdict: one name cannot hold several outputs.
Result<std::vector<PlannedRecording>> plan_recordings(std::vector<CardRecording> recordings,
                                                      const std::optional<std::string>& output_path);
/// The same for GoPro recordings alone.
Result<std::vector<PlannedRecording>> plan_recordings(std::vector<ChapterSequence> recordings,
                                                      const std::optional<std::string>& output_path);

/// How many recordings ended each way.
struct Tally {
  int joined = 0;
  int skipped = 0;
  int failed = 0;  ///< refused, or the join failed
};

/// Joins `chapters` into `output_path` with the messages of every join
/// ("Output file", the progress, "Done in"). A failure is returned, not yet reported.
using JoinChapters = std::function<Status(const std::vector<std::string>& chapters, const std::string& output_path)>;

/// The whole command for the arguments (the program name dropped, "--chapters"
/// among them): finds the recordings, then joins each complete one through
/// `join` and its subtitle files beside it, saying what happens to each and,
/// last, the tally. Returns the exit status: 0 when no recording failed,
/// EXIT_MERGE_FAILED when one did, and EXIT_CHAPTERS_REFUSED, before anything
/// is joined, for no path, a path that cannot be searched, or a --out that
/// does not fit. With "--dry-run" nothing is joined or written: each
/// recording's plan is told instead, every join read as it would be, and the
/// status is the one the run would have for the failures seen.
int run_chapters(const std::vector<std::string>& arguments, const MessageSink& say, const JoinChapters& join);

/// "  GX020042.MP4: chapter 2 by name", "  DJI_..._0002_D.MP4: starts 0.4 s
/// after DJI_..._0001_D.MP4 ends, same settings": why a part belongs.
std::string part_reason_text(const CardRecording& recording, std::size_t part_index);
/// The plan of a recording to join: its parts and why, and what it would write.
std::string dry_run_plan_text(const PlannedRecording& planned);
/// "Dry run: 3 recordings would be joined, 1 skipped, 1 failed; nothing was written\n"
std::string dry_run_summary_text(const Tally& tally);
/// Names a recording whose subtitle files are not joined because a part has none.
std::string sidecar_missing_text(const PlannedRecording& planned);
/// "Subtitles file {}\n"
std::string sidecar_written_text(std::string_view path);
/// Names a recording whose subtitle files could not be joined, after the error's line.
std::string sidecar_failed_text(const PlannedRecording& planned);

/// "No folder or chapter file given to --chapters\n"
std::string no_chapter_paths_text();
/// The error line for a path that cannot be searched, naming the path.
std::string path_error_text(std::string_view path, const Error& error);
/// Names a recording of one chapter, which is left alone.
std::string one_chapter_text(const ChapterSequence& sequence);
/// Names a refused recording and the chapter file that is missing or repeated.
std::string refused_text(const ChapterSequence& sequence);
/// Names a refused recording and the part that is doubtful, and why.
std::string refused_text(const PlannedRecording& planned);
/// Names a recording whose join failed, after the join's error line.
std::string join_failed_text(const ChapterSequence& sequence);
/// "3 recordings joined, 1 skipped, 1 failed\n"
std::string summary_text(const Tally& tally);

}  // namespace reelknit::cli
