// Groups the chapter files of a folder into recordings and checks that each
// recording's chapters run from the first without a gap.
#include <algorithm>
#include <map>

#include "io/folder.h"
#include "reelknit/chapters.h"

namespace reelknit {
namespace {

/// The error of a call on a path, told without the path: the card command
/// names the path it was given, which may not be the one listed.
Error without_path(const Error& error) { return error.on_path(""); }

struct FoundChapter {
  int chapter;
  std::string file_name;  ///< as on disk
};

/// The regular files of `folder` named like a chapter, by recording.
Result<std::map<RecordingId, std::vector<FoundChapter>>> chapters_by_recording(const std::string& folder) {
  std::map<RecordingId, std::vector<FoundChapter>> recordings;
  // An empty folder names the working directory; the paths then stay bare names.
  auto listed = list_folder(folder);
  if (!listed) return without_path(listed.error());
  std::vector<FolderEntry> entries = std::move(listed).value();
  for (FolderEntry& entry : entries) {
    const auto name = parse_chapter_name(entry.name);
    if (!name || entry.type != FileType::Regular) continue;
    recordings[recording_id(*name)].push_back({name->chapter, std::move(entry.name)});
  }
  return recordings;
}

/// The sequence of one recording: chapters in order, and the first thing wrong with them.
ChapterSequence make_sequence(const std::string& folder, const RecordingId& recording,
                              std::vector<FoundChapter> chapters) {
  // Names that differ in letter case only come out in byte order, so the outcome does not depend on the listing.
  std::sort(chapters.begin(), chapters.end(), [](const FoundChapter& a, const FoundChapter& b) {
    return a.chapter != b.chapter ? a.chapter < b.chapter : a.file_name < b.file_name;
  });
  ChapterSequence sequence;
  sequence.recording = recording;
  int expected = 1;
  for (const FoundChapter& found : chapters) {
    sequence.chapter_paths.push_back(join_path(folder, found.file_name));
    if (sequence.problem != SequenceProblem::None) continue;
    if (found.chapter < expected) {
      sequence.problem = SequenceProblem::RepeatedChapter;
      sequence.problem_file = found.file_name;
    } else if (found.chapter > expected) {
      sequence.problem = SequenceProblem::MissingChapter;
      sequence.problem_file = sibling_chapter_name(found.file_name, expected).value_or(std::string());
    }
    expected = found.chapter + 1;
  }
  return sequence;
}

}  // namespace

Result<std::vector<ChapterSequence>> find_chapter_sequences(const std::string& folder) {
  REELKNIT_ASSIGN_OR_RETURN(auto recordings, chapters_by_recording(folder));
  std::vector<ChapterSequence> sequences;
  for (auto& [recording, chapters] : recordings)
    sequences.push_back(make_sequence(folder, recording, std::move(chapters)));
  return sequences;
}

Result<ChapterSequence> find_recording_of(const std::string& chapter_path) {
  auto named = status_of_path(chapter_path);
  if (!named) return without_path(named.error());
  const FileStatus status = *named;
  if (status.type == FileType::Directory) return is_a_directory_error("");
  const std::string_view file_name = file_name_of(chapter_path);
  const auto name = parse_chapter_name(std::string(file_name));
  if (!name) return Error(ErrorKind::InvalidInput, "not named like a GoPro chapter file");
  if (status.type != FileType::Regular) return Error(ErrorKind::InvalidInput, "not a regular file");

  REELKNIT_ASSIGN_OR_RETURN(auto sequences, find_chapter_sequences(folder_holding(chapter_path)));
  const RecordingId recording = recording_id(*name);
  for (ChapterSequence& sequence : sequences)
    if (sequence.recording == recording) return std::move(sequence);
  // The file went away while its folder was read.
  return not_found_error("");
}

}  // namespace reelknit
