// Walks one input's box tree and adds its durations and sample tables to the Desc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "mp4/desc.h"
#include "io/buffered_reader.h"

namespace reelknit {

/// Reads the box list that starts at the reader's position and spans `limit`
/// bytes, adding input `input_index`'s movie and track data to `desc`,
/// renumbered against the inputs read before. Boxes of this list belong to
/// track slot `track_index`; each `trak` met advances it for the boxes after it.
Status read_desc(BufferedReader& reader, Desc& desc, std::uint64_t track_index, std::uint64_t limit,
                 std::size_t input_index);

/// A track of the input just read (before `finish_input`) whose time-to-sample
/// table lists samples but that lacks a table placing them: a player would
/// find no sample, or another one, where it looks.
struct UnplacedSamples {
  std::size_t track_slot = 0;
  const char* missing = "";  ///< the table it lacks, named as a message says it
};
std::optional<UnplacedSamples> find_unplaced_samples(const Desc& desc);

}  // namespace reelknit
