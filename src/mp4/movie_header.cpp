/*
 * Finds the top-level moov box by stepping over its siblings from the start of the file, then
 * walks moov's children to read the first mvhd's creation time, timescale and duration and to
 * count its trak boxes. Each box is left by seeking to its end, so whatever part of a payload a
 * reader did not consume is stepped over.
 */
#include "mp4/movie_header.h"

#include "mp4/box.h"

namespace reelknit {
namespace {

Status skip(BufferedReader& reader, std::int64_t bytes) {
  REELKNIT_TRY(reader.seek(SeekFrom::current(bytes)));
  return success();
}

Status read_mvhd(BufferedReader& reader, const BoxHeader& header, MovieTimes& times) {
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t version, reader.read_u8());
  REELKNIT_TRY(skip(reader, 3));  // flags
  // The payload counts version and flags: version 1 has 4 + 8 creation + 8 modification + 4
  // timescale + 8 duration = 32 bytes, version 0 has five 4-byte fields = 20.
  const std::uint64_t needed = version == 1 ? 32 : 20;
  if (header.payload_size() < needed) return Error(ErrorKind::InvalidData, "the movie header (mvhd) is cut short");
  if (version == 1) {
    REELKNIT_ASSIGN_OR_RETURN(times.creation_time, reader.read_be64());
    // Steps over the modification time, which is not kept.
    REELKNIT_TRY(skip(reader, 8));
    REELKNIT_ASSIGN_OR_RETURN(times.timescale, reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(times.duration, reader.read_be64());
  } else {
    REELKNIT_ASSIGN_OR_RETURN(times.creation_time, reader.read_be32());
    REELKNIT_TRY(skip(reader, 4));
    REELKNIT_ASSIGN_OR_RETURN(times.timescale, reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(times.duration, reader.read_be32());
  }
  return success();
}

Result<MovieTimes> read_moov(BufferedReader& reader, const BoxHeader& moov) {
  MovieTimes times;
  bool has_mvhd = false;
  REELKNIT_TRY(reader.seek(SeekFrom::start(moov.payload_position())));
  for (;;) {
    REELKNIT_ASSIGN_OR_RETURN(const auto next, next_box(reader, moov.end()));
    if (!next) break;
    // Only the first mvhd is read; a later one is stepped over like any other box.
    if (next->type == BOX_MVHD && !has_mvhd) {
      REELKNIT_TRY(read_mvhd(reader, *next, times));
      has_mvhd = true;
    } else if (next->type == BOX_TRAK) {
      ++times.track_count;
    }
    REELKNIT_TRY(reader.seek(SeekFrom::start(next->end())));
  }
  if (!has_mvhd) return Error(ErrorKind::InvalidData, "its movie (moov) has no movie header (mvhd)");
  return times;
}

}  // namespace

Result<MovieTimes> read_movie_times(BufferedReader& reader, std::uint64_t size) {
  REELKNIT_TRY(reader.seek(SeekFrom::start(0)));
  for (;;) {
    REELKNIT_ASSIGN_OR_RETURN(const auto next, next_box(reader, size));
    // next_box found no further box before `size`, so the file ended without a moov.
    if (!next) return Error(ErrorKind::InvalidData, "no movie (moov) box: not an MP4 movie");
    if (next->type == BOX_MOOV) return read_moov(reader, *next);
    REELKNIT_TRY(reader.seek(SeekFrom::start(next->end())));
  }
}

}  // namespace reelknit
