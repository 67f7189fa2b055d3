/*
 * Builds the merged movie description one input at a time and checks each input before it is
 * accepted. It converts durations between timescales and rescales tracks and the movie to a shared
 * timescale. It appends edits, joining those that play on seamlessly. Per-track bases
 * (sample_base, chunk_base, stts_base) mark where the current input's table entries begin:
 * finish_input moves them to the tables' ends and resets desc.input. The checks read the entries
 * past those bases, and from the stsc mark that mark_tables records, to find damaged tables,
 * chunks outside their media data, or times too large.
 */
#include "mp4/desc.h"

#include "mp4/track_seams.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace reelknit {

std::uint64_t convert_duration(std::uint64_t duration, std::uint32_t from, std::uint32_t to) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // From timescale 0 a duration is infinite (or, for 0, undefined: 0).
  if (from == 0) return duration == 0 || to == 0 ? 0 : largest;
  // In integers: the ceiling of an exact quotient must not round up. In double
  // precision 48000 × (49024 ÷ 48000) comes out a hair above 49024, and a track
  // converted to its own timescale grew by one unit per input.
  const std::uint64_t whole = duration / from;
  // The division keeps the result exact where it can be. Example: 49024 ticks from 48000 to 90000
  // gives whole 1 and rest 1024, and ceil(1024 × 90000 ÷ 48000) is 1920, so the result is 91920.
  const std::uint64_t rest = duration % from;
  const std::uint64_t rest_converted = (rest * to + from - 1) / from;  // rest × to < 2^64: both below 2^32
  // This saturates. When whole × to + rest_converted would pass 64 bits, the largest value is
  // returned and never a wrapped one.
  if (whole != 0 && to > (largest - rest_converted) / whole) return largest;
  return whole * to + rest_converted;
}

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

/// Per-sample tables that some inputs lack: the samples of an input without
/// them get composition offset 0, are sync samples, have unknown dependencies.
void cover_samples_without_tables(TrackDesc& track, std::size_t input_index, std::uint32_t added_samples) {
  if (added_samples == 0) return;
  // Where this input had no ctts table, one entry counting added_samples with offset 0 covers its
  // samples, and ctts_samples grows to match.
  if (track.ctts_presence.missing_from(input_index)) {
    track.ctts.push_back(CttsEntry{added_samples, 0});
    track.ctts_samples += added_samples;
  }
  // A track without a sync-sample table has only sync samples.
  if (track.stss_presence.missing_from(input_index)) {
    // Sample numbers are 1-based and continue from sample_base. Example: with sample_base 100 and
    // 3 added samples, the code lists 101, 102 and 103.
    for (std::uint32_t k = 1; k <= added_samples; ++k) track.stss.push_back(track.sample_base + k);
  }
  // Dependency flags are kept only where the first input's track has them: the output has their table then.
  if (track.sdtp_presence.in_first_input && track.sdtp_presence.missing_from(input_index)) {
    // Each added sample gets one 0 entry, so the table stays one entry per sample.
    track.sdtp.insert(track.sdtp.end(), added_samples, 0);
  }
}

}  // namespace

// Returns the least common multiple, where 0 stands for no timescale yet and the other value wins.
// Dividing by the gcd before multiplying keeps the product within 64 bits. Example: 48000 and
// 90000 have gcd 6000, so 48000 ÷ 6000 × 90000 = 720000. The result is nullopt when it does not
// fit in 32 bits.
std::optional<std::uint32_t> common_timescale(std::uint32_t a, std::uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  const std::uint64_t multiple = std::uint64_t{a} / std::gcd(a, b) * b;
  if (multiple > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(multiple);
}

// Multiplies the track's times by the integer quotient to ÷ mdhd_timescale. Every stts delta and
// ctts offset is checked before any entry changes, so a false return leaves the track untouched.
bool rescale_track(TrackDesc& track, std::uint32_t to) {
  // A track with no timescale yet, or one already at `to`, simply takes `to` with nothing scaled.
  if (track.mdhd_timescale == 0 || to == track.mdhd_timescale) {
    track.mdhd_timescale = to;
    return true;
  }
  const std::uint64_t factor = to / track.mdhd_timescale;
  constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
  for (const SttsEntry& entry : track.stts) {
    if (entry.sample_delta * factor > U32_MAX) return false;
  }
  // Offsets of a version-1 table are signed; version 0 ones are as large as 32 bits go.
  const bool is_signed = track.ctts_version == 1;
  for (const CttsEntry& entry : track.ctts) {
    const std::int64_t value = is_signed ? std::int64_t{static_cast<std::int32_t>(entry.sample_offset)}
                                         : std::int64_t{entry.sample_offset};
    const std::int64_t scaled = time_product(value, as_time(factor));
    if (is_signed ? (scaled > std::numeric_limits<std::int32_t>::max() || scaled < std::numeric_limits<std::int32_t>::min())
                  : scaled > static_cast<std::int64_t>(U32_MAX)) {
      return false;
    }
  }
  // Reached only when every entry passed the range checks above, so each scaled value fits its
  // 32-bit field.
  for (SttsEntry& entry : track.stts) entry.sample_delta = static_cast<std::uint32_t>(entry.sample_delta * factor);
  for (CttsEntry& entry : track.ctts) entry.sample_offset = static_cast<std::uint32_t>(entry.sample_offset * factor);
  for (EditEntry& edit : track.edits) {
    // An empty edit's media_time of -1 is a marker and not a time, so it stays -1.
    if (edit.media_time != -1) {
      edit.media_time = static_cast<std::int64_t>(times_saturated(static_cast<std::uint64_t>(edit.media_time), factor));
    }
  }
  track.media_duration = times_saturated(track.media_duration, factor);
  track.mdhd_duration = times_saturated(track.mdhd_duration, factor);
  track.mdhd_timescale = to;
  return true;
}

// Uses the same quotient rule as rescale_track, but for the movie timescale, and it cannot refuse.
// The movie-level durations and every track's edit durations, which count movie ticks, are
// multiplied by the factor.
void rescale_movie(Desc& desc, std::uint32_t to) {
  if (desc.movie_timescale == 0 || to == desc.movie_timescale) {
    desc.movie_timescale = to;
    return;
  }
  const std::uint64_t factor = to / desc.movie_timescale;
  desc.mvhd_duration = times_saturated(desc.mvhd_duration, factor);
  desc.movie_elapsed = times_saturated(desc.movie_elapsed, factor);
  desc.last_input_late_by = times_saturated(desc.last_input_late_by, factor);
  for (TrackDesc& track : desc.tracks) {
    for (EditEntry& edit : track.edits) edit.duration = times_saturated(edit.duration, factor);
  }
  desc.movie_timescale = to;
}

void append_edit(TrackDesc& track, std::uint32_t movie_timescale, const EditEntry& edit) {
  if (edit.duration == 0) return;
  if (!track.edits.empty()) {
    EditEntry& last = track.edits.back();
    if (edit.media_time == -1 && last.media_time == -1) {
      last.duration = add_saturated(last.duration, edit.duration);
      return;
    }
    if (edit.media_time != -1 && last.media_time != -1 && edit.rate == last.rate && edit.rate == 0x10000 &&
        movie_timescale != 0) {
      // Where the last edit's media ends, within one movie tick: the durations are rounded to the movie timescale.
      const std::uint64_t ends = add_saturated(static_cast<std::uint64_t>(last.media_time),
                                               convert_duration(last.duration, movie_timescale, track.mdhd_timescale));
      // The tick is one movie tick in media units, rounded up, and the test below accepts a gap or
      // overlap of at most that much. Example: movie 600 and media 48000 give a tick of 80.
      const std::uint64_t tick = convert_duration(1, movie_timescale, track.mdhd_timescale);
      const auto starts = static_cast<std::uint64_t>(edit.media_time);
      if (add_saturated(starts, tick) >= ends && starts <= add_saturated(ends, tick)) {
        last.duration = add_saturated(last.duration, edit.duration);
        return;
      }
    }
  }
  track.edits.push_back(edit);
}

std::uint64_t presented_duration(const TrackDesc& track) {
  // A sum past 64 bits stays at the largest value: wrapped, it would end the track early.
  std::uint64_t total = 0;
  for (const EditEntry& edit : track.edits) total = edit.duration > U64_MAX - total ? U64_MAX : total + edit.duration;
  return total;
}

void finish_input(Desc& desc, std::size_t input_index) {
  // An input with no media data span leaves everything as it was, desc.input included.
  if (desc.mdat_spans.empty()) return;
  MdatSpan& span = desc.mdat_spans.back();
  span.input_index = input_index;
  desc.mdat_base += span.size;
  // This is computed before desc.input is cleared at the end. It extends timecode edits and
  // movie_elapsed.
  const std::uint64_t movie_duration = convert_duration(desc.input.duration, desc.input.timescale, desc.movie_timescale);
  place_input_tracks(desc, input_index);
  for (std::size_t slot = 0; slot < desc.tracks.size(); ++slot) {
    TrackDesc& track = desc.tracks[slot];
    const InputTrack& input_track = desc.input.tracks[slot];
    // Only slots below track_count take this input's durations. Every slot still gets filler
    // tables and moved bases.
    if (slot < desc.track_count) {
      if (input_index != 0 && track.is_tmcd && !track.edits.empty() && track.edits.back().media_time != -1) {
        // One timecode sample covers the whole recording: its edit runs on through every chapter,
        // as long as the chapter's timecode track says it lasts.
        track.edits.back().duration = add_saturated(
            track.edits.back().duration,
            input_track.tkhd_duration != 0
                ? convert_duration(input_track.tkhd_duration, desc.input.timescale, desc.movie_timescale)
                : movie_duration);
      }
      // A later input adds no media duration to a timecode track, because its edit was extended
      // above.
      if (input_index == 0 || !track.is_tmcd) track.media_duration = add_saturated(track.media_duration, input_track.sample_duration);
    }
    // The difference stsz_count − sample_base is the number of samples this input added. After the
    // filler tables, the bases move to the tables' ends for the next input.
    cover_samples_without_tables(track, input_index, track.stsz_count - track.sample_base);
    track.sample_base = track.stsz_count;
    track.chunk_base = static_cast<std::uint32_t>(track.stco.size());
    track.stts_base = track.stts.size();
  }
  desc.movie_elapsed = add_saturated(desc.movie_elapsed, movie_duration);
  desc.input = InputMovie{};
}

// Returns the name of the first value at or past TIME_LIMIT: the movie's times, then for each
// track its merged durations and edits, and this input's header duration and edits in movie ticks.
// It reads desc.input, so it sees an input only before finish_input resets it.
std::optional<std::string> find_times_out_of_range(const Desc& desc) {
  auto past = [](std::uint64_t ticks) { return ticks >= TIME_LIMIT; };
  auto edit_past = [&](const EditEntry& edit) {
    return past(edit.duration) || (edit.media_time != -1 && past(static_cast<std::uint64_t>(edit.media_time)));
  };
  if (past(desc.movie_elapsed) || past(desc.mvhd_duration) || past(desc.last_input_late_by) ||
      past(convert_duration(desc.input.duration, desc.input.timescale, desc.movie_timescale))) {
    return std::string("the movie's duration");
  }
  for (std::size_t slot = 0; slot < desc.tracks.size(); ++slot) {
    const TrackDesc& track = desc.tracks[slot];
    const InputTrack& input_track = desc.input.tracks[slot];
    const std::string track_name = "track " + std::to_string(slot + 1);
    if (past(track.media_duration) || past(track.mdhd_duration) || past(presented_duration(track)) ||
        past(input_track.sample_duration)) {
      return track_name + "'s duration";
    }
    if (std::any_of(track.edits.begin(), track.edits.end(), edit_past)) return track_name + "'s edits";
    if (past(convert_duration(input_track.tkhd_duration, desc.input.timescale, desc.movie_timescale))) {
      return track_name + "'s header duration";
    }
    // Each of this input's edits is tested where it will point in the merged media: its media time
    // passes through media_scale and is added after the media already merged.
    for (const EditEntry& edit : input_track.edits) {
      // A media time is the only negative one an edit may hold: an empty edit's −1.
      const bool media_past = edit.media_time != -1 &&
                              (edit.media_time < 0 ||
                               past(add_saturated(track.media_duration,
                                                  input_track.media_scale.time(static_cast<std::uint64_t>(edit.media_time)))));
      if (media_past || past(convert_duration(edit.duration, desc.input.timescale, desc.movie_timescale))) {
        return track_name + "'s edits";
      }
    }
  }
  return std::nullopt;
}

// Reports the slot of a track whose first input had no stco table but that now holds chunk offsets
// past chunk_base.
std::optional<std::size_t> find_offsets_without_table(const Desc& desc) {
  for (std::size_t slot = 0; slot < desc.tracks.size(); ++slot) {
    const TrackDesc& track = desc.tracks[slot];
    if (track.stco.size() > track.chunk_base && !track.stco_presence.in_first_input) return slot;
  }
  return std::nullopt;
}

// Records each track's stsc count, so the checks start at the runs added after this mark.
std::vector<TableMarks> mark_tables(const Desc& desc) {
  std::vector<TableMarks> marks;
  for (const TrackDesc& track : desc.tracks) marks.push_back(TableMarks{track.stsc.size()});
  return marks;
}

namespace {

/// Sample sizes of one track, by sample number within the merged track.
struct SampleSizes {
  const TrackDesc& track;

  // An empty stsz means every sample has stsz_sample_size and stsz_count says how many there are.
  // Otherwise the table's length counts.
  std::uint64_t available() const {
    return track.stsz.empty() ? std::uint64_t{track.stsz_count} : track.stsz.size();
  }
  /// Bytes of `count` samples from `first`; counts only samples that exist.
  std::uint64_t bytes(std::uint64_t first, std::uint64_t count) const {
    // Clamped to the samples that exist. Example: with 10 samples, first 8 and count 5 sum only
    // samples 8 and 9.
    const std::uint64_t end = std::min(available(), first + count);
    if (first >= end) return 0;
    if (track.stsz.empty()) return (end - first) * track.stsz_sample_size;
    std::uint64_t total = 0;
    for (std::uint64_t s = first; s < end; ++s) total += track.stsz[s];
    return total;
  }
};

// Walks this input's chunks, numbered from 1 past chunk_base. Each chunk's byte count comes from
// its stsc run and the sample sizes, and the first chunk whose bytes do not fit inside the span is
// reported.
std::optional<ChunkOutsideSpan> check_track(const TrackDesc& track, std::size_t slot, const TableMarks& marks,
                                            const MdatSpan& span, std::uint64_t mdat_base) {
  const std::uint64_t chunk_count = track.stco.size() - track.chunk_base;
  auto outside = [&](std::uint64_t chunk, std::uint64_t bytes) -> std::optional<ChunkOutsideSpan> {
    // Offsets are made relative to mdat_base. An offset below it wraps to a huge value and so
    // fails the size test.
    const std::uint64_t relative = track.stco[track.chunk_base + chunk - 1] - mdat_base;
    // The test bytes <= size − relative is relative + bytes <= size written without overflow.
    if (relative < span.size && bytes <= span.size - relative) return std::nullopt;
    return ChunkOutsideSpan{slot, chunk, relative + span.offset, bytes};
  };
  // Chunk sizes follow from the sample-to-chunk runs and the sample sizes.
  SampleSizes sizes{track};
  std::uint64_t sample = track.sample_base;
  std::uint64_t checked = 0;
  for (std::size_t j = marks.stsc; j < track.stsc.size(); ++j) {
    const StscEntry& run = track.stsc[j];
    const std::uint64_t first = std::uint64_t{run.first_chunk - track.chunk_base};
    const std::uint64_t next = j + 1 < track.stsc.size() ? std::uint64_t{track.stsc[j + 1].first_chunk - track.chunk_base}
                                                         : chunk_count + 1;
    // Starting at checked + 1 skips chunks an earlier run already covered, and the chunk_count
    // bound ignores runs that claim chunks past the table.
    for (std::uint64_t chunk = std::max<std::uint64_t>(first, checked + 1); chunk < next && chunk <= chunk_count;
         ++chunk) {
      if (auto problem = outside(chunk, sizes.bytes(sample, run.samples_per_chunk))) return problem;
      sample += run.samples_per_chunk;
      checked = chunk;
    }
  }
  // Chunks that no run reached are still checked to start inside the span, with a size of 0.
  for (std::uint64_t chunk = checked + 1; chunk <= chunk_count; ++chunk) {
    if (auto problem = outside(chunk, 0)) return problem;
  }
  return std::nullopt;
}

}  // namespace

// Tracks are checked in slot order and the first problem found is returned.
std::optional<ChunkOutsideSpan> find_chunk_outside_span(const Desc& desc, const std::vector<TableMarks>& marks,
                                                        const MdatSpan& span) {
  for (std::size_t slot = 0; slot < desc.tracks.size(); ++slot) {
    if (auto problem = check_track(desc.tracks[slot], slot, marks[slot], span, desc.mdat_base)) return problem;
  }
  return std::nullopt;
}

// For each track, checks that this input's stsc runs start at chunk 1 and rise within its chunk
// count. When more inputs follow, it also checks that the runs hold as many samples as stsz
// listed. The first track that fails is returned with its counts.
std::optional<SampleTableMismatch> find_sample_table_mismatch(const Desc& desc, const std::vector<TableMarks>& marks,
                                                              bool more_inputs_follow) {
  for (std::size_t slot = 0; slot < desc.tracks.size(); ++slot) {
    const TrackDesc& track = desc.tracks[slot];
    SampleTableMismatch found;
    found.track_slot = slot;
    found.chunks = track.stco.size() - track.chunk_base;
    found.samples_listed = track.stsz_count - track.sample_base;
    const std::size_t first_run = marks[slot].stsc;
    const std::size_t runs = track.stsc.size() - first_run;
    // First-chunk numbers were renumbered by adding chunk_base; relative ones count from 1 in this input.
    auto relative_first = [&](std::size_t j) -> std::uint64_t { return track.stsc[j].first_chunk - track.chunk_base; };
    // Chunks with no runs, or a first run not at chunk 1, are misplaced at once. A track with no
    // chunks and no runs passes.
    found.runs_misplaced = (found.chunks > 0 && (runs == 0 || relative_first(first_run) != 1));
    for (std::size_t j = first_run; j < track.stsc.size() && !found.runs_misplaced; ++j) {
      const std::uint64_t from = relative_first(j);
      const std::uint64_t to = j + 1 < track.stsc.size() ? relative_first(j + 1) : found.chunks + 1;
      // Each run's first chunk lies in 1..chunks and the next run starts later. The last run ends
      // past the final chunk. Example: with 5 chunks and runs at 1 and 3, the first run covers 2
      // chunks and the second 3.
      if (from < 1 || from > found.chunks || to <= from) {
        found.runs_misplaced = true;
        break;
      }
      // Damaged runs can claim more than 64 bits count: the sum saturates instead of wrapping.
      constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t per_chunk = track.stsc[j].samples_per_chunk;
      const std::uint64_t chunks_in_run = to - from;
      const std::uint64_t in_run = per_chunk != 0 && chunks_in_run > most / per_chunk ? most : per_chunk * chunks_in_run;
      found.samples_in_chunks = in_run > most - found.samples_in_chunks ? most : found.samples_in_chunks + in_run;
    }
    if (found.runs_misplaced) return found;
    if (more_inputs_follow && found.samples_in_chunks != found.samples_listed) return found;
  }
  return std::nullopt;
}

}  // namespace reelknit
