// Joins the subtitle files beside a recording's parts into one beside its
// output, written as the movie is: a partial file renamed over the output
// once whole, so that no file covering only some parts ever takes the name.
#include <cmath>
#include <memory>

#include "base/format.h"
#include "io/output_file.h"
#include "io/progress_stream.h"
#include "reelknit/cards.h"
#include "srt/srt.h"

namespace reelknit {
namespace {

// Reads in 64 KiB chunks until a read returns zero, then reports any failure of closing the file.
Result<std::string> read_whole_file(const std::string& path) {
  REELKNIT_ASSIGN_OR_RETURN(std::unique_ptr<File> file, open_for_reading(path));
  std::string bytes;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    REELKNIT_ASSIGN_OR_RETURN(const std::size_t got, read_some_retrying(*file, buffer));
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), got);
  }
  REELKNIT_TRY(file->close());
  return bytes;
}

// Any failed step returns before commit is reached, so the output is only put in place once every
// byte is written and closed.
Status write_whole_file(const std::string& output_path, const std::string& bytes, bool sync) {
  const OutputCalls calls;
  REELKNIT_ASSIGN_OR_RETURN(PendingOutput output, PendingOutput::create(output_path, calls));
  const bool regular = output.is_regular();
  ProgressStream out(output.take_file(), bytes.size(), {});
  REELKNIT_TRY(out.write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  // Only a regular output is synced here; the flag is also handed on to commit.
  if (sync && regular) REELKNIT_TRY(out.file().sync());
  REELKNIT_TRY(out.close());
  return output.commit(sync);
}

// Stops at the first file that cannot be read or parsed; a parse error keeps its kind and gains
// the path in front.
Result<std::vector<srt::Subtitles>> parse_all(const std::vector<std::string>& sidecar_paths) {
  std::vector<srt::Subtitles> parsed;
  for (const std::string& path : sidecar_paths) {
    REELKNIT_ASSIGN_OR_RETURN(const std::string bytes, read_whole_file(path));
    auto subtitles = srt::parse(bytes);
    if (!subtitles) return Error(subtitles.error().kind(), path + ": " + subtitles.error().message());
    parsed.push_back(std::move(subtitles).value());
  }
  return parsed;
}

}  // namespace

// Reads and parses every file without writing anything.
Status check_sidecars(const std::vector<std::string>& sidecar_paths) {
  REELKNIT_TRY(parse_all(sidecar_paths));
  return success();
}

Status join_sidecars(const std::vector<std::string>& sidecar_paths, const std::vector<double>& part_starts,
                     const std::string& output_path, bool sync) {
  // The i-th start belongs to the i-th subtitle file.
  if (sidecar_paths.size() != part_starts.size())
    return Error(ErrorKind::InvalidInput, "one chapter start is needed for each subtitle file");
  REELKNIT_ASSIGN_OR_RETURN(const std::vector<srt::Subtitles> parsed, parse_all(sidecar_paths));
  std::vector<srt::PlacedPart> parts;
  for (std::size_t i = 0; i < parsed.size(); ++i)
    parts.push_back({&parsed[i], static_cast<std::int64_t>(std::llround(part_starts[i] * 1000.0))});
  return write_whole_file(output_path, srt::join(parts), sync);
}

}  // namespace reelknit
