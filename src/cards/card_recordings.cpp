// Finds the recordings of a card folder: GoPro chapters by their names, every
// other camera's parts by continuity. A part continues another when both are
// of one stream (their names agree but for time and counter), the join would
// give both one sample description per track, and the second starts where
// the first ends.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <numeric>

#include "base/format.h"
#include "cards/part_name.h"
#include "io/buffered_reader.h"
#include "io/folder.h"
#include "mp4/movie_header.h"
#include "reelknit/cards.h"
#include "reelknit/join.h"

namespace reelknit {
namespace {

/// The error of a call on a path, told without the path: the card command
/// names the path it was given, which may not be the one listed.
Error without_path(const Error& error) { return error.on_path(""); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool is_subtitle_file(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view extension = name.substr(name.size() - 4);
  return extension[0] == '.' && upper(extension[1]) == 'S' && upper(extension[2]) == 'R' && upper(extension[3]) == 'T';
}

/// The subtitle files of a folder, by the stem of their name.
std::map<std::string, std::string> subtitles_by_stem(const std::vector<FolderEntry>& entries) {
  std::map<std::string, std::string> subtitles;
  for (const FolderEntry& entry : entries)
    if (entry.type == FileType::Regular && is_subtitle_file(entry.name))
      subtitles.emplace(std::string(stem_of(entry.name)), entry.name);
  return subtitles;
}

/// A file that may be a part, with what its name and movie header say.
struct Candidate {
  std::string name;
  std::string path;
  PartName part_name;
  std::optional<double> start;  ///< seconds; none where neither name nor header tells
  double duration = 0;          ///< seconds
  std::uint32_t track_count = 0;
};

/// What the movie header of `path` adds to its name; a file that cannot be
/// read as a movie keeps an unknown start, and so continues nothing.
void read_header(Candidate& candidate) {
  if (candidate.part_name.start_seconds) candidate.start = static_cast<double>(*candidate.part_name.start_seconds);
  auto file = open_for_reading(candidate.path);
  if (!file) return;
  auto status = (*file)->status();
  if (!status) return;
  BufferedReader reader(**file);
  auto times = read_movie_times(reader, status->size);
  if (!times || times->timescale == 0) {
    candidate.start.reset();
    return;
  }
  candidate.duration = static_cast<double>(times->duration) / times->timescale;
  candidate.track_count = times->track_count;
  if (!candidate.start && times->creation_time != 0)
    candidate.start = static_cast<double>(static_cast<std::int64_t>(times->creation_time) - MOVIE_EPOCH_TO_UNIX);
}

/// The gap from the end of `a` to the start of `b`, when `b` may continue `a`.
std::optional<double> continuity_gap(const Candidate& a, const Candidate& b) {
  if (!a.start || !b.start || a.part_name.stream != b.part_name.stream) return std::nullopt;
  const double gap = *b.start - (*a.start + a.duration);
  if (std::fabs(gap) > CONTINUITY_TOLERANCE_SECONDS) return std::nullopt;
  return gap;
}

/// What keeps `b` from continuing `a` though it starts where `a` ends: empty when nothing does.
std::string settings_difference(const Candidate& a, const Candidate& b) {
  if (a.track_count != b.track_count)
    return format_text("{} has {} tracks, {} has {}", a.name, a.track_count, b.name, b.track_count);
  auto reading = read_for_join({a.path, b.path});
  if (!reading) return reading.error().message();
  if (!reading->settings_change.empty()) {
    // The join names the input by its path; the folder is the recording's.
    std::string change = reading->settings_change;
    if (change.rfind(b.path, 0) == 0) change.replace(0, b.path.size(), b.name);
    return change;
  }
  return {};
}

std::string sidecar_of(const std::string& folder, const std::string& name,
                       const std::map<std::string, std::string>& subtitles) {
  const auto found = subtitles.find(std::string(stem_of(name)));
  return found == subtitles.end() ? std::string() : join_path(folder, found->second);
}

/// The recordings that the links between candidates make: each set of
/// linked parts is one, in order of start, with what is wrong with it.
std::vector<CardRecording> link_candidates(std::vector<Candidate> candidates, const std::string& folder,
                                           const std::map<std::string, std::string>& subtitles) {
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.start.value_or(0) != b.start.value_or(0)) return a.start.value_or(0) < b.start.value_or(0);
    return a.name < b.name;
  });
  const std::size_t count = candidates.size();
  std::vector<std::vector<std::size_t>> before(count), after(count);
  std::vector<std::size_t> group(count);
  std::iota(group.begin(), group.end(), std::size_t{0});
  const auto root = [&group](std::size_t k) {
    while (group[k] != k) k = group[k] = group[group[k]];
    return k;
  };
  for (std::size_t a = 0; a < count; ++a) {
    for (std::size_t b = 0; b < count; ++b) {
      if (a == b || !continuity_gap(candidates[a], candidates[b])) continue;
      after[a].push_back(b);
      before[b].push_back(a);
      group[root(b)] = root(a);
    }
  }
  std::map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t k = 0; k < count; ++k) members[root(k)].push_back(k);

  std::vector<CardRecording> recordings;
  for (auto& [unused, indices] : members) {
    CardRecording recording;
    for (const std::size_t k : indices) {
      RecordingPart part;
      part.path = candidates[k].path;
      part.sidecar_path = sidecar_of(folder, candidates[k].name, subtitles);
      if (before[k].size() == 1) {
        part.reason = PartReason::Continues;
        part.gap_seconds = *continuity_gap(candidates[before[k].front()], candidates[k]);
      }
      recording.parts.push_back(std::move(part));
      if (recording.problem != RecordingProblem::None) continue;
      if (before[k].size() > 1) {
        recording.problem = RecordingProblem::ContinuesTwo;
        recording.problem_file = candidates[k].name;
        recording.problem_detail =
            candidates[before[k][0]].name + " and " + candidates[before[k][1]].name + " both end where it starts";
      } else if (after[k].size() > 1) {
        recording.problem = RecordingProblem::ContinuesTwo;
        recording.problem_file = candidates[k].name;
        recording.problem_detail =
            candidates[after[k][0]].name + " and " + candidates[after[k][1]].name + " both start where it ends";
      } else if (before[k].size() == 1) {
        const std::string difference = settings_difference(candidates[before[k].front()], candidates[k]);
        if (!difference.empty()) {
          recording.problem = RecordingProblem::SettingsDiffer;
          recording.problem_file = candidates[k].name;
          recording.problem_detail = difference;
        }
      }
    }
    recordings.push_back(std::move(recording));
  }
  std::sort(recordings.begin(), recordings.end(), [](const CardRecording& a, const CardRecording& b) {
    return file_name_of(a.parts.front().path) < file_name_of(b.parts.front().path);
  });
  return recordings;
}

CardRecording from_chapters(ChapterSequence sequence, const std::string& folder,
                            const std::map<std::string, std::string>& subtitles) {
  CardRecording recording;
  for (const std::string& path : sequence.chapter_paths) {
    RecordingPart part;
    part.path = path;
    part.reason = PartReason::ChapterByName;
    const std::string name(file_name_of(path));
    if (const auto parsed = parse_chapter_name(name)) part.chapter = parsed->chapter;
    part.sidecar_path = sidecar_of(folder, name, subtitles);
    recording.parts.push_back(std::move(part));
  }
  switch (sequence.problem) {
    case SequenceProblem::None: break;
    case SequenceProblem::MissingChapter: recording.problem = RecordingProblem::MissingChapter; break;
    case SequenceProblem::RepeatedChapter: recording.problem = RecordingProblem::RepeatedChapter; break;
  }
  recording.problem_file = sequence.problem_file;
  recording.chapters = std::move(sequence);
  return recording;
}

}  // namespace

std::vector<std::string> CardRecording::part_paths() const {
  std::vector<std::string> paths;
  for (const RecordingPart& part : parts) paths.push_back(part.path);
  return paths;
}

Result<std::vector<CardRecording>> find_card_recordings(const std::string& folder) {
  auto listed = list_folder(folder);
  if (!listed) return without_path(listed.error());
  const std::vector<FolderEntry> entries = std::move(listed).value();
  const auto subtitles = subtitles_by_stem(entries);

  REELKNIT_ASSIGN_OR_RETURN(auto sequences, find_chapter_sequences(folder));
  std::vector<CardRecording> recordings;
  for (ChapterSequence& sequence : sequences) recordings.push_back(from_chapters(std::move(sequence), folder, subtitles));

  std::vector<Candidate> candidates;
  for (const FolderEntry& entry : entries) {
    if (entry.type != FileType::Regular || parse_chapter_name(entry.name)) continue;
    auto part_name = parse_part_name(entry.name);
    if (!part_name) continue;
    Candidate candidate{entry.name, join_path(folder, entry.name), std::move(*part_name), std::nullopt, 0, 0};
    read_header(candidate);
    candidates.push_back(std::move(candidate));
  }
  for (CardRecording& recording : link_candidates(std::move(candidates), folder, subtitles))
    recordings.push_back(std::move(recording));
  return recordings;
}

Result<CardRecording> find_recording_of_part(const std::string& path) {
  auto named = status_of_path(path);
  if (!named) return without_path(named.error());
  if (named->type == FileType::Directory) return is_a_directory_error("");
  const std::string file_name(file_name_of(path));
  if (!parse_chapter_name(file_name) && !parse_part_name(file_name))
    return Error(ErrorKind::InvalidInput, "not named like a GoPro chapter file");
  if (named->type != FileType::Regular) return Error(ErrorKind::InvalidInput, "not a regular file");

  REELKNIT_ASSIGN_OR_RETURN(auto recordings, find_card_recordings(folder_holding(path)));
  for (CardRecording& recording : recordings)
    for (const RecordingPart& part : recording.parts)
      if (file_name_of(part.path) == file_name) return std::move(recording);
  // The file went away while its folder was read.
  return not_found_error("");
}

std::string joined_sidecar_path(const std::string& output_path) {
  const std::string_view name = file_name_of(output_path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return output_path + ".srt";
  return output_path.substr(0, output_path.size() - (name.size() - dot)) + ".srt";
}

SidecarPlan plan_sidecars(const CardRecording& recording) {
  SidecarPlan plan;
  for (const RecordingPart& part : recording.parts) {
    if (!part.sidecar_path.empty())
      plan.any = true;
    else if (plan.missing_part.empty())
      plan.missing_part = std::string(file_name_of(part.path));
  }
  if (!plan.any) plan.missing_part.clear();
  return plan;
}

}  // namespace reelknit
