/*
 * Runs the --chapters command. Arguments become a request, and each path becomes card recordings:
 * a folder is searched, a file is completed from its folder. Repeats are dropped by file identity,
 * and plan_recordings gives each recording a verdict and its output paths. run_chapters then
 * either carries out each plan, joining through the caller's join and then the subtitle files, or
 * on a dry run reads what the join would read and tells the plan. Each outcome bumps one Tally
 * counter, and the failed count sets the exit status.
 */
#include "bin/chapters_command.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "io/file.h"
#include "io/folder.h"
#include "reelknit/join.h"

namespace reelknit::cli {
namespace {

/// The same file whatever path leads to it ("card/GX010042.MP4",
/// "card//GX010042.MP4", a link to it); the path as given when it cannot be
/// looked at.
std::string file_identity(const std::string& path) {
  // Device and inode name the file, so two spellings of a path or a link to it compare equal; the
  // prefixes keep a path-only identity from ever matching a file identity.
  const auto status = status_of_path(path);
  if (!status) return "path:" + path;
  return "file:" + std::to_string(status->device) + ":" + std::to_string(status->inode);
}

Result<std::vector<CardRecording>> recordings_of_path(const std::string& path) {
  // Only a path that is a directory is searched as a folder; anything else, including a path that
  // cannot be looked at, is handed to find_recording_of_part as a part.
  if (const auto status = status_of_path(path); status && status->type == FileType::Directory)
    return find_card_recordings(path);
  REELKNIT_ASSIGN_OR_RETURN(CardRecording recording, find_recording_of_part(path));
  return std::vector<CardRecording>{std::move(recording)};
}

Verdict verdict_on(const CardRecording& recording) {
  if (recording.problem != RecordingProblem::None) return Verdict::Refused;
  // A problem wins over the part count, so a refused recording of one part is still Refused; zero
  // or one part leaves nothing to join.
  return recording.parts.size() < 2 ? Verdict::OneChapter : Verdict::Join;
}

/// The recording's parts as a chapter sequence, for the messages every recording shares.
ChapterSequence sequence_of(const CardRecording& recording) {
  // A GoPro recording keeps its own sequence and problem; one found by continuity gets only its
  // paths, so its problem is told by the PlannedRecording overload of refused_text.
  if (recording.chapters) return *recording.chapters;
  ChapterSequence sequence;
  sequence.chapter_paths = recording.part_paths();
  return sequence;
}

CardRecording recording_of(ChapterSequence sequence) {
  CardRecording recording;
  for (const std::string& path : sequence.chapter_paths) {
    RecordingPart part;
    part.path = path;
    part.reason = PartReason::ChapterByName;
    // A name that does not parse keeps the default chapter 1.
    if (const auto name = parse_chapter_name(file_name_of(path))) part.chapter = name->chapter;
    recording.parts.push_back(std::move(part));
  }
  // Only these two sequence problems become recording problems; any other value leaves None, while
  // problem_file is copied whatever the problem.
  if (sequence.problem == SequenceProblem::MissingChapter) recording.problem = RecordingProblem::MissingChapter;
  if (sequence.problem == SequenceProblem::RepeatedChapter) recording.problem = RecordingProblem::RepeatedChapter;
  recording.problem_file = sequence.problem_file;
  recording.chapters = std::move(sequence);
  return recording;
}

std::vector<std::string> sidecar_paths_of(const CardRecording& recording) {
  std::vector<std::string> paths;
  for (const RecordingPart& part : recording.parts) paths.push_back(part.sidecar_path);
  return paths;
}

std::string out_refused_message(std::size_t recordings) {
  if (recordings == 0) return "--out needs exactly one recording, but the paths name none";
  return "--out needs exactly one recording, but the paths name " + std::to_string(recordings) +
         "; without --out each is joined next to its first chapter";
}

/// "the recording of DCIM/100GOPRO/GX010042.MP4": a recording is named by its first chapter on disk.
std::string recording_text(const ChapterSequence& sequence) {
  return "the recording of " + (sequence.chapter_paths.empty() ? std::string() : sequence.chapter_paths.front());
}

/// Joins the subtitle files beside a joined recording; false when that failed.
bool join_recording_sidecars(const PlannedRecording& planned, bool sync, const MessageSink& say) {
  // A part without subtitles is told but does not fail the recording: the video is already joined,
  // so true is returned and no subtitle file is written.
  if (!planned.sidecar_missing.empty()) {
    say(Stream::Err, sidecar_missing_text(planned));
    return true;
  }
  if (planned.sidecar_path.empty()) return true;
  // The inputs are read again, with no output path, only to learn each part's start in the joined
  // movie, which shifts its cues; a read error is told as the subtitle join's failure.
  auto reading = read_for_join(planned.sequence.chapter_paths);
  Status joined = reading ? join_sidecars(sidecar_paths_of(planned.recording), reading->input_starts,
                                          planned.sidecar_path, sync)
                          : Status(std::move(reading).error());
  if (!joined) {
    say(Stream::Err, fatal_error_text(joined.error()));
    say(Stream::Err, sidecar_failed_text(planned));
    return false;
  }
  say(Stream::Out, sidecar_written_text(planned.sidecar_path));
  return true;
}

/// A recording of one chapter, or one refused, is told and counted without a
/// join: true for those.
bool settled_without_a_join(const PlannedRecording& planned, const MessageSink& say, Tally& tally) {
  // Each recording is counted once: OneChapter as skipped and Refused as failed here, Join by the
  // caller.
  switch (planned.verdict) {
    case Verdict::OneChapter:
      say(Stream::Out, one_chapter_text(planned.sequence));
      ++tally.skipped;
      return true;
    case Verdict::Refused:
      say(Stream::Err, refused_text(planned));
      ++tally.failed;
      return true;
    case Verdict::Join: return false;
  }
  return false;
}

/// Does what the plan says for one recording and counts how it ended.
void carry_out(const PlannedRecording& planned, bool sync, const MessageSink& say, const JoinChapters& join,
               Tally& tally) {
  if (settled_without_a_join(planned, say, tally)) return;
  for (const std::string& chapter : planned.sequence.chapter_paths) say(Stream::Out, merging_file_text(chapter));
  if (auto joined = join(planned.sequence.chapter_paths, planned.output_path); !joined) {
    say(Stream::Err, fatal_error_text(joined.error()));
    say(Stream::Err, join_failed_text(planned.sequence));
    ++tally.failed;
    return;
  }
  // Subtitles are joined only after the video join succeeded, and their failure counts the
  // recording as failed even though its video was written.
  if (!join_recording_sidecars(planned, sync, say)) {
    ++tally.failed;
    return;
  }
  ++tally.joined;
}

/// Tells what the run would do with one recording, reading what the join
/// and the subtitle join would read, and counts how it would end.
void tell_plan(const PlannedRecording& planned, const MessageSink& say, Tally& tally) {
  if (settled_without_a_join(planned, say, tally)) return;
  say(Stream::Out, dry_run_plan_text(planned));
  // The output path is passed so the dry run refuses what the real join would, such as an output
  // that is one of the inputs.
  if (auto readable = read_for_join(planned.sequence.chapter_paths, planned.output_path); !readable) {
    say(Stream::Err, fatal_error_text(readable.error()));
    say(Stream::Err, join_failed_text(planned.sequence));
    ++tally.failed;
    return;
  }
  // As in carry_out, a missing subtitle file is only told, and the subtitle files are parsed only
  // when some part has one and none lacks it.
  if (!planned.sidecar_missing.empty()) say(Stream::Err, sidecar_missing_text(planned));
  if (!planned.sidecar_path.empty() && planned.sidecar_missing.empty()) {
    if (Status parsed = check_sidecars(sidecar_paths_of(planned.recording)); !parsed) {
      say(Stream::Err, fatal_error_text(parsed.error()));
      say(Stream::Err, sidecar_failed_text(planned));
      ++tally.failed;
      return;
    }
  }
  ++tally.joined;
}

std::string seconds_text(double seconds) {
  char text[32];
  // One decimal: a gap of 0.43 s prints as 0.4.
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

ChaptersRequest chapters_arguments(const std::vector<std::string>& arguments) {
  ChaptersRequest request;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--out") {
      // With the arguments {"--out"} alone, i + 1 is 1 and not below the size 1, so the trailing
      // --out is dropped; a later --out overwrites an earlier one.
      if (i + 1 < arguments.size()) request.output_path = arguments[++i];
    } else if (argument == NO_FSYNC) {
      request.sync = false;
    } else if (argument == DRY_RUN) {
      request.dry_run = true;
    } else if (argument != "--chapters") {
      request.paths.push_back(argument);
    }
  }
  return request;
}

Discovery discover_recordings(const std::vector<std::string>& paths) {
  Discovery discovery;
  std::set<std::string> seen;  // the first part of each recording kept
  for (const std::string& path : paths) {
    auto found = recordings_of_path(path);
    if (!found) {
      discovery.error_texts.push_back(path_error_text(path, found.error()));
      continue;
    }
    // A recording is kept only when its first part's identity is new, so a folder and one of its
    // files, or two chapters of one recording, give it once, in the order first met. A path that
    // fails is collected and the remaining paths are still searched.
    for (CardRecording& recording : *found)
      if (seen.insert(file_identity(recording.parts.front().path)).second)
        discovery.recordings.push_back(std::move(recording));
  }
  return discovery;
}

Result<std::vector<PlannedRecording>> plan_recordings(std::vector<CardRecording> recordings,
                                                      const std::optional<std::string>& output_path) {
  // This check comes before any verdict, so --out is refused for a folder holding two recordings,
  // or none, even if only one of them would be joined.
  if (output_path && recordings.size() != 1)
    return Error(ErrorKind::InvalidInput, out_refused_message(recordings.size()));
  std::vector<PlannedRecording> plan;
  for (CardRecording& recording : recordings) {
    PlannedRecording planned;
    planned.verdict = verdict_on(recording);
    planned.sequence = sequence_of(recording);
    if (planned.verdict == Verdict::Join) {
      // Without --out, a first part for which default_output_path gives no name gets an empty
      // output path.
      planned.output_path =
          output_path ? *output_path : default_output_path(recording.parts.front().path).value_or("");
      const SidecarPlan sidecars = plan_sidecars(recording);
      // The subtitle path follows the chosen output, so --out moves the subtitles too; a non-empty
      // sidecar_missing later stops both the subtitle join and its dry-run check.
      if (sidecars.any) planned.sidecar_path = joined_sidecar_path(planned.output_path);
      planned.sidecar_missing = sidecars.missing_part;
    }
    // The recording is moved only after sequence_of and plan_sidecars have read it.
    planned.recording = std::move(recording);
    plan.push_back(std::move(planned));
  }
  return plan;
}

Result<std::vector<PlannedRecording>> plan_recordings(std::vector<ChapterSequence> recordings,
                                                      const std::optional<std::string>& output_path) {
  std::vector<CardRecording> card;
  // GoPro sequences are wrapped as card recordings so that both kinds go through one planner and
  // its --out check.
  for (ChapterSequence& sequence : recordings) card.push_back(recording_of(std::move(sequence)));
  return plan_recordings(std::move(card), output_path);
}

int run_chapters(const std::vector<std::string>& arguments, const MessageSink& say, const JoinChapters& join) {
  const ChaptersRequest request = chapters_arguments(arguments);
  if (request.paths.empty()) {
    say(Stream::Err, no_chapter_paths_text());
    return EXIT_CHAPTERS_REFUSED;
  }
  Discovery found = discover_recordings(request.paths);
  for (const std::string& text : found.error_texts) say(Stream::Err, text);
  // Every path error is told before refusing, and nothing is planned or joined when any path
  // failed.
  if (!found.error_texts.empty()) return EXIT_CHAPTERS_REFUSED;
  auto plan = plan_recordings(std::move(found.recordings), request.output_path);
  if (!plan) {
    say(Stream::Err, fatal_error_text(plan.error()));
    return EXIT_CHAPTERS_REFUSED;
  }

  Tally tally;
  for (const PlannedRecording& planned : *plan) {
    if (request.dry_run)
      tell_plan(planned, say, tally);
    else
      carry_out(planned, request.sync, say, join, tally);
  }
  say(Stream::Out, request.dry_run ? dry_run_summary_text(tally) : summary_text(tally));
  // Only failures decide the status: joined and skipped recordings both leave 0.
  return tally.failed > 0 ? EXIT_MERGE_FAILED : 0;
}

std::string part_reason_text(const CardRecording& recording, std::size_t part_index) {
  const RecordingPart& part = recording.parts[part_index];
  const std::string name(file_name_of(part.path));
  switch (part.reason) {
    case PartReason::ChapterByName: return "  " + name + ": chapter " + std::to_string(part.chapter) + " by name\n";
    case PartReason::FirstPart: return "  " + name + ": first part\n";
    case PartReason::Continues: break;
  }
  // The part before is named from the previous index; index 0 has none, so its name is empty
  // there.
  const std::string before =
      part_index > 0 ? std::string(file_name_of(recording.parts[part_index - 1].path)) : std::string();
  const double gap = part.gap_seconds;
  std::string when;
  // A gap under 0.05 s either way would print as 0.0, so it reads as starting when the other ends;
  // a gap of -0.43 gives "starts 0.4 s before X ends".
  if (std::fabs(gap) < 0.05)
    when = "starts as " + before + " ends";
  else
    when = "starts " + seconds_text(std::fabs(gap)) + " s " + (gap > 0 ? "after " : "before ") + before + " ends";
  return "  " + name + ": " + when + ", same settings\n";
}

std::string dry_run_plan_text(const PlannedRecording& planned) {
  std::string text = "Would join " + recording_text(planned.sequence) + ":\n";
  for (std::size_t i = 0; i < planned.recording.parts.size(); ++i) text += part_reason_text(planned.recording, i);
  text += "  into " + planned.output_path + "\n";
  // Subtitles are promised only when they will be joined: a path was planned and no part lacks its
  // file.
  if (!planned.sidecar_path.empty() && planned.sidecar_missing.empty())
    text += "  and its subtitles into " + planned.sidecar_path + "\n";
  return text;
}

std::string dry_run_summary_text(const Tally& tally) {
  return "Dry run: " + std::to_string(tally.joined) + (tally.joined == 1 ? " recording" : " recordings") +
         " would be joined, " + std::to_string(tally.skipped) + " skipped, " + std::to_string(tally.failed) +
         " failed; nothing was written\n";
}

std::string sidecar_missing_text(const PlannedRecording& planned) {
  return "Not joining the subtitles of " + recording_text(planned.sequence) + ": " + planned.sidecar_missing +
         " has no subtitle file (.SRT) beside it\n";
}

std::string sidecar_written_text(std::string_view path) { return "Subtitles file " + std::string(path) + "\n"; }

std::string sidecar_failed_text(const PlannedRecording& planned) {
  return "Failed to join the subtitles of " + recording_text(planned.sequence) + "\n";
}

std::string refused_text(const PlannedRecording& planned) {
  const CardRecording& recording = planned.recording;
  // A GoPro recording gets the chapter-name message built from its sequence's problem; the others
  // are told by RecordingProblem below.
  if (recording.chapters) return refused_text(*recording.chapters);
  std::string text = "Not joining " + recording_text(planned.sequence) + ": ";
  switch (recording.problem) {
    case RecordingProblem::ContinuesTwo:
      text += "which part " + recording.problem_file + " belongs with is not clear: " + recording.problem_detail;
      break;
    case RecordingProblem::SettingsDiffer:
      text += recording.problem_file + " starts where the part before it ends, but its settings differ: " +
              recording.problem_detail;
      break;
    default:
      text += recording.problem_file;
      break;
  }
  return text + "\n";
}

std::string no_chapter_paths_text() { return "No folder or chapter file given to --chapters\n"; }

std::string path_error_text(std::string_view path, const Error& error) {
  return "Error: " + std::string(path) + ": " + error.describe() + "\n";
}

std::string one_chapter_text(const ChapterSequence& sequence) {
  return "Skipping " + recording_text(sequence) + ": it has only one chapter\n";
}

std::string refused_text(const ChapterSequence& sequence) {
  std::string text = "Not joining " + recording_text(sequence) + ": ";
  if (sequence.problem == SequenceProblem::RepeatedChapter) {
    const auto repeated = parse_chapter_name(sequence.problem_file);
    // A problem file whose name no longer parses is told as chapter 0.
    text += sequence.problem_file + " is chapter " + std::to_string(repeated ? repeated->chapter : 0) + " again";
  } else {
    // Any problem other than RepeatedChapter is told as a missing chapter.
    text += "chapter " + sequence.problem_file + " is missing";
  }
  return text + "\n";
}

std::string join_failed_text(const ChapterSequence& sequence) {
  return "Failed to join " + recording_text(sequence) + "\n";
}

std::string summary_text(const Tally& tally) {
  return std::to_string(tally.joined) + (tally.joined == 1 ? " recording" : " recordings") + " joined, " +
         std::to_string(tally.skipped) + " skipped, " + std::to_string(tally.failed) + " failed\n";
}

}  // namespace reelknit::cli
