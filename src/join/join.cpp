// join_files: the order of a join, and nothing but order. What an MP4 is and
// what an Insta360 trailer is lives in their own folders.
#include <string>
#include <vector>

#include "base/format.h"
#include "base/log_line.h"
#include "insta360/trailer.h"
#include "io/buffered_reader.h"
#include "io/folder.h"
#include "io/output_stream.h"
#include "join/join_seams.h"
#include "mp4/read_input.h"
#include "mp4/sample_entry.h"
#include "mp4/write_output.h"

namespace reelknit {
namespace {

struct OpenedInputs {
  std::vector<InputFile> files;
  std::vector<FileStatus> statuses;
};

Result<OpenedInputs> open_inputs(const std::vector<std::string>& paths, const JoinSeams& seams) {
  OpenedInputs opened;
  for (const std::string& path : paths) {
    REELKNIT_DEBUG(LOG_TARGET_DRIVER, "Opening input {}: {}", opened.files.size() + 1, path);
    REELKNIT_ASSIGN_OR_RETURN(std::unique_ptr<File> file, seams.open_input(path));
    REELKNIT_ASSIGN_OR_RETURN(const FileStatus status, file->status());
    opened.statuses.push_back(status);
    opened.files.push_back(InputFile{std::move(file), status.size});
  }
  return opened;
}

/// Told before anything is read: the output must not be one of the recordings
/// being joined (the join replaces it), nor a folder.
Status check_output_path(const std::string& output_path, const std::vector<FileStatus>& inputs,
                         const JoinSeams& seams) {
  // What open(2) would say of these; the partial file beside them would only fail at the rename.
  if (output_path.empty()) return not_found_error(output_path);
  if (is_path_separator(output_path.back())) return is_a_directory_error(output_path);
  auto output = seams.output.status_of_path(output_path);
  if (!output) return success();  // nothing there yet
  if (output->type == FileType::Directory) return is_a_directory_error(output_path);
  for (const FileStatus& input : inputs) {
    if (input.device == output->device && input.inode == output->inode) {
      return Error(ErrorKind::InvalidInput,
                   format_text("the output file {} is one of the inputs; refusing to overwrite it", output_path));
    }
  }
  return success();
}

/// Everything the reading phase learned.
struct ReadInputs {
  Desc desc;
  std::uint64_t total_size = 0;
  bool has_trailer = false;
  /// Where the first input's boxes end: the writer walks its tree up to here.
  std::uint64_t first_box_part_end = 0;
  std::vector<double> input_starts;  ///< seconds, in the joined movie
  std::string settings_change;       ///< the first later input whose descriptions add an entry
};

/// The seam code records how much later than the inputs before it the input
/// just read starts; the inputs before it lasted `elapsed_before` ticks of the
/// movie timescale of that moment (a later input may refine the timescale, so
/// each value is taken in the timescale it was counted in).
double input_start_seconds(const Desc& desc, std::size_t input_index, std::uint64_t elapsed_before,
                           std::uint32_t timescale_before) {
  if (input_index == 0 || timescale_before == 0 || desc.movie_timescale == 0) return 0;
  return static_cast<double>(elapsed_before) / timescale_before +
         static_cast<double>(desc.last_input_late_by) / desc.movie_timescale;
}

/// The first track to which input `input_index`, just read, added a sample
/// description of its own: by the merge's rule its setting matched none before it.
std::string added_description(const Desc& desc, const std::vector<std::size_t>& counts_before,
                              std::string_view input_name) {
  for (std::size_t slot = 0; slot < desc.track_count && slot < counts_before.size(); ++slot) {
    const SampleDescriptions& descriptions = desc.tracks[slot].descriptions;
    if (descriptions.entries.size() <= counts_before[slot] || descriptions.entries.empty()) continue;
    const EntryLayout layout = entry_layout(descriptions.handler);
    const std::string difference = setting_difference(read_sample_setting(layout, descriptions.entries.front()),
                                                      read_sample_setting(layout, descriptions.entries.back()));
    return format_text("{}: track {}: {}", input_name, slot + 1, difference);
  }
  return {};
}

Status check_stop(const JoinOptions& options) {
  if (options.stop && options.stop->load(std::memory_order_relaxed)) return stopped_error();
  return success();
}

Result<ReadInputs> read_inputs(std::vector<InputFile>& inputs, const std::vector<std::string>& paths,
                               const JoinOptions& options) {
  const ProgressCallback& progress = options.progress;
  ReadInputs read;
  const std::size_t count = inputs.size();
  for (std::size_t i = 0; i < count; ++i) {
    REELKNIT_TRY(check_stop(options));
    REELKNIT_DEBUG(LOG_TARGET_DRIVER, "Reading input {} of {}: {}", i + 1, count, paths[i]);
    BufferedReader reader(*inputs[i].file);
    const std::uint64_t size = inputs[i].size;
    read.total_size += size;
    // Every input is tested for a trailer, so that its walk stops where its boxes end.
    REELKNIT_ASSIGN_OR_RETURN(const auto trailer_start, insta360::find_trailer_start(reader, size));
    if (trailer_start) read.has_trailer = true;
    // A trailer size beyond the file is damage; the trailer step reports it.
    const std::uint64_t box_part_end = trailer_start && *trailer_start <= size ? *trailer_start : size;
    if (i == 0) read.first_box_part_end = box_part_end;
    const std::uint64_t elapsed_before = read.desc.movie_elapsed;
    const std::uint32_t timescale_before = read.desc.movie_timescale;
    std::vector<std::size_t> counts_before;
    for (const TrackDesc& track : read.desc.tracks) counts_before.push_back(track.descriptions.entries.size());
    REELKNIT_TRY(read_input(reader, read.desc, i, box_part_end, i + 1 < count, paths[i]));
    read.input_starts.push_back(input_start_seconds(read.desc, i, elapsed_before, timescale_before));
    if (i != 0 && read.settings_change.empty())
      read.settings_change = added_description(read.desc, counts_before, paths[i]);
    if (progress) progress(static_cast<double>(i + 1) / static_cast<double>(count) * 0.1);
  }
  return read;
}

Status write_everything(std::vector<InputFile>& inputs, OutputStream& out, const ReadInputs& read) {
  REELKNIT_DEBUG(LOG_TARGET_DRIVER, "Writing the joined movie");
  REELKNIT_TRY(write_output(inputs, out, read.desc, read.first_box_part_end));
  if (!read.has_trailer) return success();
  REELKNIT_DEBUG(LOG_TARGET_DRIVER, "Writing the merged Insta360 trailer");
  REELKNIT_TRY(out.seek(SeekFrom::end(0)));
  REELKNIT_ASSIGN_OR_RETURN(const auto records, insta360::read_trailers(inputs));
  return insta360::write_merged_trailer(inputs, records, out);
}

Status write_joined(std::vector<InputFile>& inputs, PendingOutput& output, const ReadInputs& read,
                    const JoinOptions& options, const JoinSeams& seams) {
  OutputStream out(ProgressStream(output.take_file(), read.total_size, options.progress, seams.clock, options.stop),
                   seams.range_copy, seams.range_clone);
  Status written = write_everything(inputs, out, read);
  // Only a file whose every byte is on the disk may take the output's name:
  // after a power cut the name would otherwise lead to a file cut short.
  if (written && options.sync && output.is_regular()) {
    REELKNIT_DEBUG(LOG_TARGET_DRIVER, "Syncing {} to the disk", output.written_path());
    written = out.sync();
  }
  // The one release of the output: the last buffered bytes reach the file here,
  // so a full disk now is still a failed join, and no throttled report of that
  // last write-out can follow the final one.
  Status released = out.release();
  if (!written) return written;
  REELKNIT_TRY(released);
  // A stop asked for while the last bytes were synced still leaves nothing.
  REELKNIT_TRY(out.sink().check_stop());
  REELKNIT_TRY(output.commit(options.sync));
  if (options.progress) options.progress(1.0);
  return success();
}

}  // namespace

Status join_files_with(const std::vector<std::string>& input_paths, const std::string& output_path,
                       const JoinOptions& options, const JoinSeams& seams) {
  if (input_paths.empty()) return Error(ErrorKind::InvalidInput, "no input files to join");
  REELKNIT_ASSIGN_OR_RETURN(OpenedInputs inputs, open_inputs(input_paths, seams));
  REELKNIT_TRY(check_output_path(output_path, inputs.statuses, seams));
  // Every input is read and accepted before the output is created: a refused
  // join leaves a file already at the output path as it was.
  REELKNIT_ASSIGN_OR_RETURN(const ReadInputs read, read_inputs(inputs.files, input_paths, options));
  REELKNIT_TRY(check_stop(options));
  REELKNIT_DEBUG(LOG_TARGET_DRIVER, "Creating the output {}", output_path);
  REELKNIT_ASSIGN_OR_RETURN(PendingOutput output, PendingOutput::create(output_path, seams.output));
  // Whatever fails from here on, the output is abandoned: the partial file removed.
  return write_joined(inputs.files, output, read, options, seams);
}

Result<JoinReading> read_for_join_with(const std::vector<std::string>& input_paths, const std::string& output_path,
                                       const JoinSeams& seams) {
  if (input_paths.empty()) return Error(ErrorKind::InvalidInput, "no input files to join");
  REELKNIT_ASSIGN_OR_RETURN(OpenedInputs inputs, open_inputs(input_paths, seams));
  if (!output_path.empty()) REELKNIT_TRY(check_output_path(output_path, inputs.statuses, seams));
  REELKNIT_ASSIGN_OR_RETURN(ReadInputs read, read_inputs(inputs.files, input_paths, JoinOptions{}));
  return JoinReading{std::move(read.input_starts), std::move(read.settings_change)};
}

Result<JoinReading> read_for_join(const std::vector<std::string>& input_paths, const std::string& output_path) {
  return read_for_join_with(input_paths, output_path, JoinSeams{});
}

Status join_files(const std::vector<std::string>& input_paths, const std::string& output_path,
                  const JoinOptions& options) {
  return join_files_with(input_paths, output_path, options, JoinSeams{});
}

Status join_files(const std::vector<std::string>& input_paths, const std::string& output_path,
                  const ProgressCallback& progress) {
  return join_files(input_paths, output_path, JoinOptions{progress});
}

}  // namespace reelknit
