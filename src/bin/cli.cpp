/*
 * Turns the command line into a mode and a join request, derives the default output name, and
 * builds every message the command prints. choose_mode only picks what to do. walk_arguments then
 * collects the inputs and the output path and passes each message to the caller's sink. It checks
 * existence through the caller's test, so it touches no file itself. The remaining functions only
 * format strings and print nothing.
 */
#include "bin/cli.h"

#include <cstdio>

#include "io/file.h"
#include "io/folder.h"

namespace reelknit::cli {

// Any error from the status call, whatever its cause, counts as the path not existing.
bool path_exists(const std::string& path) { return status_of_path(path).ok(); }

bool is_folder(const std::string& path) {
  const auto status = status_of_path(path);
  // A status that could not be read is not a folder.
  return status && status->type == FileType::Directory;
}

// Paths are gathered only so that a lone folder can switch a join to Chapters; Help and Version
// return before any folder test runs.
Mode choose_mode(const std::vector<std::string>& arguments, const ExistsTest& is_folder) {
  Mode mode = Mode::Join;
  // The pointers point into `arguments`, which outlives this call, so no copies are needed.
  std::vector<const std::string*> paths;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--out") {
      // This skips the value so that ["--out", "--help"] names an output called "--help" and stays
      // a Join. A trailing "--out" pushes `i` past the end, and the loop simply stops.
      ++i;  // the output's name, whatever it looks like
    } else if (argument == NO_FSYNC) {
      continue;
    } else if (argument == "--help" || argument == "-h") {
      return Mode::Help;
    } else if (argument == "--version") {
      return Mode::Version;
    } else if (argument == "--chapters") {
      mode = Mode::Chapters;
    } else {
      paths.push_back(&argument);
    }
  }
  // A folder dropped on the program arrives alone; refusing it as "Is a directory" helps nobody.
  if (mode == Mode::Join && paths.size() == 1 && is_folder && is_folder(*paths.front())) return Mode::Chapters;
  return mode;
}

Request walk_arguments(const std::vector<std::string>& arguments, const ExistsTest& exists,
                       const MessageSink& say) {
  Request request;
  // This becomes true at the first accepted input even when that input gave no name. For ["/",
  // "a.mp4"] with both existing, "/" yields none, "a.mp4" is never asked, and output_path stays
  // empty.
  bool default_considered = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--out") {
      // An earlier "--out" or a default name already set is overwritten, so the last "--out" wins.
      if (i + 1 < arguments.size()) request.output_path = arguments[++i];
      continue;
    }
    if (argument == NO_FSYNC) {
      request.sync = false;
      continue;
    }
    if (argument == DRY_RUN) {
      request.dry_run = true;
      continue;
    }
    // Only inputs are tested for existence. A missing one is reported and dropped before it could
    // name the output, so the next existing input becomes "first".
    if (!exists(argument)) {
      say(Stream::Err, "File doesn't exist " + argument + "\n");
      continue;
    }
    say(Stream::Out, merging_file_text(argument));
    request.inputs.push_back(argument);
    // Only the first accepted input names the output, and only when no "--out" came before it.
    if (!request.output_path && !default_considered) request.output_path = default_output_path(argument);
    default_considered = true;
  }
  return request;
}

// Example: "clips/" trims to "clips", whose name is "clips", giving "clips_joined.mp4". For
// "a/..", the name ".." gives none.
std::optional<std::string> default_output_path(std::string_view input) {
  // "clips/" names the directory clips: its name is the final component.
  std::size_t kept = input.size();
  while (kept > 0 && is_path_separator(input[kept - 1])) --kept;
  if (kept == 0) return std::nullopt;  // "/", or nothing at all
  const std::string_view path = input.substr(0, kept);
  const std::string_view name = file_name_of(path);
  // "." and ".." name a directory by where it is, not by what it is called.
  if (name == "." || name == "..") return std::nullopt;
  return std::string(path) + "_joined.mp4";
}

std::string dry_run_join_text(const std::vector<std::string>& inputs, const std::vector<double>& starts,
                              std::string_view output_path) {
  std::string text;
  // Input lines stop at the shorter of the two vectors, but the summary still counts every input.
  for (std::size_t i = 0; i < inputs.size() && i < starts.size(); ++i) {
    char start[32];
    // This gives three decimals, so 12.5 prints as "12.500".
    std::snprintf(start, sizeof start, "%.3f", starts[i]);
    text += "  " + inputs[i] + ": starts at " + start + " s\n";
  }
  // Only a count of exactly one takes the singular "file".
  return text + "Dry run: would join " + std::to_string(inputs.size()) + (inputs.size() == 1 ? " file" : " files") +
         " into " + std::string(output_path) + "; nothing was written\n";
}

std::string help_text() {
  return "Usage: reelknit [input ...] [--out output] [--no-fsync] [--dry-run] [input ...]\n"
         "       reelknit --chapters path ... [--out output] [--no-fsync] [--dry-run]\n"
         "       reelknit --help | --version\n"
         "\n"
         "Joins the chapter files of one recording into one MP4, losslessly, in the\n"
         "order given. Without --out the output lies next to the first input, named\n"
         "after it with _joined.mp4 appended.\n"
         "\n"
         "  --out output  write the joined file to output; the last --out counts\n"
         "  --no-fsync    do not wait until the output is on the disk before it takes\n"
         "                its name: faster, but a power cut soon after may leave a\n"
         "                damaged file there\n"
         "  --chapters    find the recordings on a card: each path is a card folder\n"
         "                (every recording in it) or a part (its recording). GoPro\n"
         "                chapters are found by name; DJI, Insta360, dashcam and\n"
         "                screen-recorder parts by continuity: the same stream in\n"
         "                the name, the same settings, and a start within 1.5 s of\n"
         "                where the part before ends. Each recording of two parts or\n"
         "                more is joined next to its first part, its .SRT files into\n"
         "                one .srt beside the output; --out only when the paths name\n"
         "                exactly one recording\n"
         "  --dry-run     read everything a run would, write nothing: show each\n"
         "                recording's parts and why they belong, what would be\n"
         "                written, and what would be refused; the exit status is\n"
         "                the run's for what it can see\n"
         "  -h, --help    show this help and exit\n"
         "  --version     show the version and exit\n"
         "\n"
         "Every other argument is an input, or with --chapters a path.\n"
         "Example: reelknit --chapters /media/card/DCIM/100GOPRO\n"
         "\n"
         "The output appears under its name only once it is whole and on the disk.\n"
         "A join that fails or is stopped (Ctrl-C, kill, a closed terminal) leaves\n"
         "nothing, and a file already there as it was.\n"
         "Exit status: 0 done, 1 no output name, 101 failed, 128+N stopped by signal N.\n";
}

std::string version_text() { return "reelknit " REELKNIT_VERSION "\n"; }

std::string merging_file_text(std::string_view input) { return "Merging file " + std::string(input) + "\n"; }

std::string no_inputs_text() { return "No input files!\n"; }

std::string no_output_name_text(std::string_view input) {
  return "Cannot form an output file name from " + std::string(input) +
         "; name the output file with --out\n";
}

std::string output_file_text(std::string_view output_path) {
  return "Output file " + std::string(output_path) + "\n";
}

std::string progress_text(double fraction) {
  char text[64];
  // For example, 0.4567 gives "\rMerging... 45.67%". The carriage return makes each report
  // overwrite the one before, and "%%" prints a single percent sign.
  std::snprintf(text, sizeof text, "\rMerging... %.2f%%", fraction * 100.0);
  return text;
}

std::string done_text(std::chrono::nanoseconds elapsed) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  char text[96];
  // The trailing blanks cover what is left of a longer progress line. For example, 1234567890 ns
  // is cut to 1234 ms and prints "1.234s".
  std::snprintf(text, sizeof text, "\rDone in %.3fs                \n", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

std::string fatal_error_text(const Error& error) { return "Error: " + error.describe() + "\n"; }

std::string stopped_text(int signal_number, std::string_view output_path) {
  // The signal's name comes from signal_name, so POSIX and Windows runs get their own wording.
  return "Stopped by " + signal_name(signal_number) + " before the join was finished: nothing was written to " +
         std::string(output_path) + "\n";
}

}  // namespace reelknit::cli
