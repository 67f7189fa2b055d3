// What a file's movie header says about when and how long it was recorded,
// read without walking its sample tables: a card finder asks this of every
// file on a card.
#pragma once

#include <cstdint>

#include "io/buffered_reader.h"
#include "reelknit/error.h"

namespace reelknit {

/// Seconds from 1904-01-01, where movie headers count their times from, to 1970-01-01.
inline constexpr std::int64_t MOVIE_EPOCH_TO_UNIX = 2082844800;

struct MovieTimes {
  std::uint64_t creation_time = 0;  ///< seconds since 1904 as stored; 0 where the writer left it unset
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;  ///< in `timescale`
  std::uint32_t track_count = 0;
};

/// Finds the top-level `moov` of a file of `size` bytes and reads its `mvhd`,
/// counting its tracks. InvalidData when the file has no movie header.
Result<MovieTimes> read_movie_times(BufferedReader& reader, std::uint64_t size);

}  // namespace reelknit
