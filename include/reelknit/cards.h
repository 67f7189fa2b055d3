// Finding the recordings on a camera's card, whatever camera wrote it. GoPro
// names say which chapters belong together (reelknit/chapters.h). DJI,
// Insta360, dashcams and screen recorders name each part by its own start
// time and counter, so a part continues the one before only by what the
// files say: the same stream, the same settings, and a start where the part
// before it ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reelknit/chapters.h"
#include "reelknit/error.h"

namespace reelknit {

/// How far a part's start may lie from the end of the part before it, in
/// seconds: names and movie headers give whole seconds, and a camera takes a
/// moment to open the next file.
inline constexpr double CONTINUITY_TOLERANCE_SECONDS = 1.5;

/// Why a part belongs to its recording.
enum class PartReason {
  ChapterByName,  ///< a GoPro chapter: its number is in its name
  FirstPart,      ///< found by continuity: no part ends where it starts
  Continues,      ///< found by continuity: it starts where the part before it ends, with the same settings
};

struct RecordingPart {
  std::string path;  ///< the folder joined with the file name as on disk
  PartReason reason = PartReason::FirstPart;
  int chapter = 1;  ///< ChapterByName: the chapter number in the name
  /// Continues: its start less the end of the part before it, in seconds
  /// (negative where it starts before that end).
  double gap_seconds = 0;
  /// The part's subtitle file of the same stem (DJI flight data), empty when it has none.
  std::string sidecar_path;
};

/// What keeps a recording from being joined.
enum class RecordingProblem {
  None,
  MissingChapter,   ///< GoPro: a chapter number below the last one found has no file
  RepeatedChapter,  ///< GoPro: two files name the same chapter
  ContinuesTwo,     ///< two parts end where `problem_file` starts, or it is continued twice
  SettingsDiffer,   ///< `problem_file` starts where the part before ends, but its tracks or settings differ
};

/// One recording on a card.
struct CardRecording {
  /// Set for a GoPro recording, found by its names.
  std::optional<ChapterSequence> chapters;
  std::vector<RecordingPart> parts;  ///< in playing order
  RecordingProblem problem = RecordingProblem::None;
  /// The file name the problem is about (for GoPro, as in `ChapterSequence`).
  std::string problem_file;
  /// ContinuesTwo: the other file name involved; SettingsDiffer: what differs.
  std::string problem_detail;

  /// The parts' paths, in order.
  std::vector<std::string> part_paths() const;
};

/// Every recording in `folder` (its subfolders are not searched): the GoPro
/// recordings by chapter name, ordered by recording number, then those found
/// by continuity, by the start of their first part. Regular MP4, MOV and
/// INSV files (and the LRF and LRV proxies, recordings of their own) that no
/// GoPro name claims are read for their movie header; a file whose start is
/// unknown, or that cannot be read as a movie, is a recording of one part.
/// Joined outputs (named "..._joined.mp4") and every other file are ignored.
/// The system's error when the folder cannot be read.
Result<std::vector<CardRecording>> find_card_recordings(const std::string& folder);

/// The recording the file at `path` is part of, completed from its folder.
/// InvalidInput for a file no camera names like a part ("not named like a
/// GoPro chapter file" where it is none of the names above either).
Result<CardRecording> find_recording_of_part(const std::string& path);

/// Where the joined subtitles of a recording joined into `output_path` go:
/// its name with ".srt" for its extension ("DJI_0001.MP4_joined.mp4" gives
/// "DJI_0001.MP4_joined.srt"), so that players load it with the video.
std::string joined_sidecar_path(const std::string& output_path);

/// Whether a recording's sidecars can be joined.
struct SidecarPlan {
  bool any = false;               ///< some part has a subtitle file
  std::string missing_part;       ///< the first part without one, when another part has one
};
SidecarPlan plan_sidecars(const CardRecording& recording);

/// Reads and parses every subtitle file, as join_sidecars does, writing
/// nothing. The first error, naming the file.
Status check_sidecars(const std::vector<std::string>& sidecar_paths);

/// Joins the subtitle files `sidecar_paths` (one per part) into one at
/// `output_path`, each part's cues shifted by `part_starts` (seconds, the
/// chapter starts of the joined movie, see read_for_join) and numbered from 1,
/// the text kept byte for byte. Parses every file before writing; the file
/// appears under its name only once it is whole. Errors name the file.
Status join_sidecars(const std::vector<std::string>& sidecar_paths, const std::vector<double>& part_starts,
                     const std::string& output_path, bool sync);

}  // namespace reelknit
