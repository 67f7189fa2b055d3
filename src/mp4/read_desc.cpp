/*
 * Walks one input's box tree recursively and folds what it reads into the shared Desc, adding this
 * input's samples, chunks and durations after those already there. read_list drives the walk:
 * containers recurse with a deeper level, and leaves go through read_leaf to one reader per box
 * type, which shift sample, chunk and offset numbers by the track's bases so they count across
 * inputs. Walk carries the reader, the Desc, the input's index and a per-track bitmask that
 * refuses a second copy of a table. After the walk, read_desc records which of the size,
 * chunk-offset and sample-to-chunk tables each track had, and find_unplaced_samples names a track
 * that gained samples without all three.
 */
#include "mp4/read_desc.h"

#include <array>
#include <limits>

#include "mp4/box.h"
#include "mp4/sample_entry.h"
#include "base/format.h"
#include "base/log_line.h"

namespace reelknit {

namespace {

/// What every level of one input's walk shares.
struct Walk {
  BufferedReader& reader;
  Desc& desc;
  // 0 for the first input; several readers record first-input values only then, and later inputs
  // of timecode tracks are skipped.
  std::size_t input_index;
  /// Per track slot, the sample tables met so far in this input, one bit each.
  std::array<std::uint32_t, TRACK_SLOTS> tables_seen{};
};

Error invalid_data(std::string message) { return Error(ErrorKind::InvalidData, std::move(message)); }

// The payload size counts from the end of the box header, so `needed` includes the version and
// flag bytes where the box has them.
Status require_payload(const BoxHeader& header, std::uint64_t needed) {
  if (header.payload_size() >= needed) return success();
  return invalid_data(format_text("box {} at offset {} holds {} bytes, too few for its {}-byte fields",
                                  box_type_text(header.type), header.position, header.payload_size(), needed));
}

/// An entry count must be backed by the bytes of the box: never read on into the next box.
Status require_entries(const BoxHeader& header, std::uint64_t fields_before, std::uint64_t count,
                       std::uint64_t entry_size) {
  // Callers have already checked that the payload holds `fields_before` bytes, so this subtraction
  // does not wrap.
  const std::uint64_t room = header.payload_size() - fields_before;
  // Dividing the room instead of multiplying the count keeps a huge claimed count from
  // overflowing: 100 bytes of 12-byte entries allow at most 8.
  if (count <= room / entry_size) return success();
  return invalid_data(format_text("box {} at offset {} claims {} entries of {} bytes but holds only {} bytes",
                                  box_type_text(header.type), header.position, count, entry_size, room));
}

// Skips by reading into a 32-byte scratch buffer, piece by piece, so it fails like any read if the
// input ends first.
Status skip_bytes(BufferedReader& reader, std::size_t count) {
  std::uint8_t scratch[32];
  while (count > 0) {
    const std::size_t take = std::min(count, sizeof scratch);
    REELKNIT_TRY(reader.read_exact(std::span(scratch, take)));
    count -= take;
  }
  return success();
}

/// Reads the version byte and skips the 3 flag bytes.
Result<std::uint8_t> read_version(BufferedReader& reader) {
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t version, reader.read_u8());
  REELKNIT_TRY(skip_bytes(reader, 3));
  return version;
}

/// The output track that the input's track at `position` continues.
Result<std::size_t> slot_of(const Walk& walk, std::uint64_t position, const BoxHeader& header) {
  const std::vector<std::size_t>& slots = walk.desc.input.track_slots;
  // track_slots maps this input's track position to an output slot; a position past the end of
  // that list maps to itself. With slots {1, 0}, input track 0 continues slot 1, and position 5 is
  // taken as slot 5, accepted only if tracks has more than 5 entries.
  const std::uint64_t slot = position < slots.size() ? slots[position] : position;
  if (slot < walk.desc.tracks.size()) return static_cast<std::size_t>(slot);
  return Error(ErrorKind::Unsupported,
               format_text("more than {} tracks ({} at offset {} is in track {}); a join carries {}", TRACK_SLOTS,
                           box_type_text(header.type), header.position, position + 1, TRACK_SLOTS));
}

// The pointer is into desc.tracks, resolved through slot_of with the same bounds check.
Result<TrackDesc*> existing_slot(Walk& walk, std::uint64_t position, const BoxHeader& header) {
  REELKNIT_ASSIGN_OR_RETURN(const std::size_t slot, slot_of(walk, position, header));
  return &walk.desc.tracks[slot];
}

Result<const MdatSpan*> current_span(Walk& walk, const BoxHeader& header) {
  // The last media data span recorded; tables that place samples refuse to be read before any mdat
  // was met.
  if (!walk.desc.mdat_spans.empty()) return &walk.desc.mdat_spans.back();
  return invalid_data(format_text("a {} table at offset {} but no media data (mdat) to refer to",
                                  box_type_text(header.type), header.position));
}

/// The timescale and duration of a movie or media header, which share their layout.
struct TimescaleAndDuration {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};

// For both mvhd and mdhd: version 1 skips 8-byte creation and modification times (16 bytes) before
// a 32-bit timescale and 64-bit duration, version 0 skips 8 bytes and reads a 32-bit duration; the
// payload sizes include the version and flags.
Result<TimescaleAndDuration> read_timescale_and_duration(Walk& walk, const BoxHeader& header, std::uint8_t version) {
  REELKNIT_TRY(require_payload(header, version == 1 ? 32 : 20));
  TimescaleAndDuration read;
  if (version == 1) {
    REELKNIT_TRY(skip_bytes(walk.reader, 16));
    REELKNIT_ASSIGN_OR_RETURN(read.timescale, walk.reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(read.duration, walk.reader.read_be64());
  } else {
    REELKNIT_TRY(skip_bytes(walk.reader, 8));
    REELKNIT_ASSIGN_OR_RETURN(read.timescale, walk.reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(read.duration, walk.reader.read_be32());
  }
  return read;
}

Status read_mvhd(Walk& walk, const BoxHeader& header) {
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t version, read_version(walk.reader));
  REELKNIT_ASSIGN_OR_RETURN(const TimescaleAndDuration movie, read_timescale_and_duration(walk, header, version));
  Desc& desc = walk.desc;
  desc.input.timescale = movie.timescale;
  desc.input.duration = movie.duration;
  // Kept from the first input only; every input updates the per-input timescale and duration
  // above.
  if (walk.input_index == 0) desc.first_movie_timescale = movie.timescale;
  // Chapters in other movie timescales are converted exactly: into one that all of them divide.
  const auto common = common_timescale(desc.movie_timescale, movie.timescale);
  if (!common) {
    return Error(ErrorKind::Unsupported,
                 format_text("its movie timescale {} and the first input's {} have no common timescale of 32 bits",
                             movie.timescale, desc.movie_timescale));
  }
  // Rescaling comes first, so the conversion below uses the new common timescale; the saturating
  // add keeps the summed duration from wrapping.
  rescale_movie(desc, *common);
  desc.mvhd_duration = add_saturated(desc.mvhd_duration, convert_duration(movie.duration, movie.timescale, desc.movie_timescale));
  return success();
}

Status read_tkhd(Walk& walk, const BoxHeader& header, std::uint64_t track_index) {
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t version, read_version(walk.reader));
  REELKNIT_ASSIGN_OR_RETURN(const std::size_t slot, slot_of(walk, track_index, header));
  // Version 1 holds 4 + 8 creation + 8 modification + 4 track ID + 4 reserved + 8 duration = 36
  // bytes; version 0 has 4-byte times and duration, 24 bytes.
  REELKNIT_TRY(require_payload(header, version == 1 ? 36 : 24));
  std::uint64_t duration;
  if (version == 1) {
    // Steps over creation time, modification time, track ID and the reserved field to reach the
    // duration.
    REELKNIT_TRY(skip_bytes(walk.reader, 24));
    REELKNIT_ASSIGN_OR_RETURN(duration, walk.reader.read_be64());
  } else {
    REELKNIT_TRY(skip_bytes(walk.reader, 16));
    REELKNIT_ASSIGN_OR_RETURN(duration, walk.reader.read_be32());
  }
  // Stored per input only; tkhd durations are not summed here.
  walk.desc.input.tracks[slot].tkhd_duration = duration;
  return success();
}

Status read_mdhd(Walk& walk, const BoxHeader& header, std::uint64_t track_index) {
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t version, read_version(walk.reader));
  REELKNIT_ASSIGN_OR_RETURN(const std::size_t slot, slot_of(walk, track_index, header));
  REELKNIT_ASSIGN_OR_RETURN(const TimescaleAndDuration media, read_timescale_and_duration(walk, header, version));
  TrackDesc& track = walk.desc.tracks[slot];
  InputTrack& input_track = walk.desc.input.tracks[slot];
  // Refused because every sample's duration is counted in this timescale.
  if (media.timescale == 0) {
    return invalid_data(format_text("track {} has media timescale 0; its samples have no duration", track_index + 1));
  }
  input_track.media_timescale = media.timescale;
  // The first input's media timescale is kept apart from mdhd_timescale, which later inputs may
  // rescale.
  if (walk.input_index == 0) track.first_mdhd_timescale = media.timescale;
  // Timecode tracks keep the first input's samples, and so its timescale.
  if (walk.input_index != 0 && track.is_tmcd) {
    // The track's timescale is left alone: only this input's duration is converted into it and
    // added, saturating.
    track.mdhd_duration = add_saturated(track.mdhd_duration,
                                        convert_duration(media.duration, media.timescale, track.mdhd_timescale));
    return success();
  }
  // Players take a sound track's timescale for its sample rate: a chapter
  // recorded at another rate is converted into the first chapter's, rounded.
  const std::vector<TrackKind>& kinds = walk.desc.first_input_kinds;
  const bool is_sound = slot < kinds.size() && kinds[slot].handler == HANDLER_SOUN;
  // A later sound track at another rate gets a rounding scale into the track's rate, and earlier
  // inputs are not rescaled.
  if (walk.input_index != 0 && is_sound && media.timescale != track.mdhd_timescale) {
    input_track.media_scale = MediaTimeScale::rounded(media.timescale, track.mdhd_timescale);
    track.mdhd_duration = add_saturated(track.mdhd_duration, input_track.media_scale.time(media.duration));
    return success();
  }
  // Chapters in other media timescales are converted exactly: into one that all of them divide.
  const auto common = common_timescale(track.mdhd_timescale, media.timescale);
  // rescale_track can refuse even when a common timescale exists: the message says this happens
  // when earlier sample durations would not stay within 32 bits.
  if (!common || !rescale_track(track, *common)) {
    return Error(ErrorKind::Unsupported,
                 format_text("track {} has media timescale {} and the first input's track {}; no common timescale "
                             "holds both with every sample duration in 32 bits",
                             track_index + 1, media.timescale, track.mdhd_timescale, slot + 1));
  }
  // After rescaling, the track's timescale is a multiple of this input's: if the common timescale
  // is 3000 and the input counts in 1000, each input tick becomes 3 track ticks.
  input_track.media_scale = MediaTimeScale::exact(track.mdhd_timescale / media.timescale);
  track.mdhd_duration = add_saturated(track.mdhd_duration, input_track.media_scale.time(media.duration));
  return success();
}

/// Reads the version, flags and entry count of a table and checks the count against the box.
Result<std::uint32_t> read_entry_count(Walk& walk, const BoxHeader& header, std::uint64_t entry_size) {
  // Eight bytes: version, flags and the 32-bit count, then the count is checked against what
  // remains.
  REELKNIT_TRY(require_payload(header, 8));
  REELKNIT_TRY(skip_bytes(walk.reader, 4));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, walk.reader.read_be32());
  REELKNIT_TRY(require_entries(header, 8, count, entry_size));
  return count;
}

Status read_elst(Walk& walk, const BoxHeader& header, TrackDesc& track, InputTrack& input_track) {
  REELKNIT_TRY(require_payload(header, 8));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t version, read_version(walk.reader));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, walk.reader.read_be32());
  // Version 1 entries hold an 8-byte duration, 8-byte media time and 4-byte rate (20 bytes);
  // version 0 has 4-byte duration and media time (12 bytes).
  const std::uint64_t entry_size = version == 1 ? 20 : 12;
  REELKNIT_TRY(require_entries(header, 8, count, entry_size));
  // Set even for an edit list with no entries.
  input_track.has_edit_list = true;
  if (walk.input_index == 0) track.first_input_has_edit_list = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    EditEntry edit;
    if (version == 1) {
      REELKNIT_ASSIGN_OR_RETURN(edit.duration, walk.reader.read_be64());
      REELKNIT_ASSIGN_OR_RETURN(const std::uint64_t media_time, walk.reader.read_be64());
      // Reinterpreted as signed, so a stored all-ones media time comes out as -1.
      edit.media_time = static_cast<std::int64_t>(media_time);
    } else {
      REELKNIT_ASSIGN_OR_RETURN(edit.duration, walk.reader.read_be32());
      REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t media_time, walk.reader.read_be32());
      // The 32-bit field is sign-extended the same way, so all-ones also gives -1.
      edit.media_time = static_cast<std::int32_t>(media_time);
    }
    // The 32-bit rate field is stored whole, integer and fraction parts together.
    REELKNIT_ASSIGN_OR_RETURN(edit.rate, walk.reader.read_be32());
    input_track.edits.push_back(edit);
  }
  return success();
}

/// Samples of one size all lie in the input's media data; a count beyond that is
/// damage, and listing or flagging that many samples would only exhaust memory.
Status check_constant_samples_fit(Walk& walk, const BoxHeader& header, std::uint32_t sample_size,
                                  std::uint32_t count) {
  // Listed sizes (sample_size 0) and tables met before any mdat are not checked here.
  if (sample_size == 0 || walk.desc.mdat_spans.empty()) return success();
  const std::uint64_t media_bytes = walk.desc.mdat_spans.back().size;
  // Two 32-bit values multiplied in 64 bits never overflow.
  if (std::uint64_t{count} * sample_size <= media_bytes) return success();
  return invalid_data(format_text("box stsz at offset {} claims {} samples of {} bytes, more than its {} bytes of media data",
                                  header.position, count, sample_size, media_bytes));
}

Status read_stsz(Walk& walk, const BoxHeader& header, TrackDesc& track) {
  REELKNIT_TRY(require_payload(header, 12));
  REELKNIT_TRY(skip_bytes(walk.reader, 4));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t sample_size, walk.reader.read_be32());
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t sample_count, walk.reader.read_be32());
  REELKNIT_TRY(check_constant_samples_fit(walk, header, sample_size, sample_count));
  // Once the inputs disagree on one constant size, every size is listed, so the
  // merged table describes every sample.
  const bool earlier_constant = track.stsz_sample_size != 0 && track.stsz.empty();
  const bool mixed = track.stsz_count != 0 && (earlier_constant ? sample_size != track.stsz_sample_size : sample_size != 0);
  if (mixed && earlier_constant) {
    // Example: 100 earlier samples of 512 bytes and this input's 50 of 600: the 100 are listed as
    // 512 each, the 50 as 600 below, and the track ends with 150 listed sizes.
    track.stsz.insert(track.stsz.end(), track.stsz_count, track.stsz_sample_size);
  }
  if (sample_size == 0) {
    // Only listed sizes are read, and their count must fit the box after its 12 bytes of fields.
    REELKNIT_TRY(require_entries(header, 12, sample_count, 4));
    for (std::uint32_t i = 0; i < sample_count; ++i) {
      REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t entry, walk.reader.read_be32());
      track.stsz.push_back(entry);
    }
  } else if (mixed) {
    // A constant size after listed ones is expanded to one entry per sample.
    track.stsz.insert(track.stsz.end(), sample_count, sample_size);
  }
  // 0 marks the track's sizes as listed; inputs agreeing on one size keep it, and only the count
  // grows.
  track.stsz_sample_size = mixed ? 0 : sample_size;
  track.stsz_count += sample_count;
  return success();
}

/// Compact sample sizes: 4-, 8- or 16-bit fields, listed like any other sizes.
Status read_stz2(Walk& walk, const BoxHeader& header, TrackDesc& track) {
  REELKNIT_TRY(require_payload(header, 12));
  REELKNIT_TRY(skip_bytes(walk.reader, 7));  // version, flags, 24 reserved bits
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t field_size, walk.reader.read_u8());
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t sample_count, walk.reader.read_be32());
  // Checked before any use, since the field size drives the byte count and the parse below.
  if (field_size != 4 && field_size != 8 && field_size != 16) {
    return invalid_data(format_text("box stz2 at offset {} has sample sizes of {} bits; they are 4, 8 or 16",
                                    header.position, field_size));
  }
  // Rounded up to whole bytes: 5 samples of 4 bits are 20 bits, 3 bytes.
  const std::uint64_t bytes = (std::uint64_t{sample_count} * field_size + 7) / 8;
  // require_payload already held 12 bytes, so the subtraction does not wrap.
  if (bytes > header.payload_size() - 12) {
    return invalid_data(format_text("box stz2 at offset {} claims {} samples but holds only {} bytes of sizes",
                                    header.position, sample_count, header.payload_size() - 12));
  }
  // This box always lists its sizes, so an earlier constant size is expanded first, as read_stsz
  // does.
  if (track.stsz_sample_size != 0 && track.stsz.empty()) {
    track.stsz.insert(track.stsz.end(), track.stsz_count, track.stsz_sample_size);
  }
  std::uint8_t byte = 0;
  for (std::uint32_t i = 0; i < sample_count; ++i) {
    std::uint32_t size;
    if (field_size == 16) {
      std::uint8_t pair[2];
      REELKNIT_TRY(walk.reader.read_exact(pair));
      size = load_be16(pair);
    } else if (field_size == 8) {
      // `byte` lives outside the loop because the 4-bit case reads a byte on even samples and
      // reuses it on the odd one after.
      REELKNIT_ASSIGN_OR_RETURN(byte, walk.reader.read_u8());
      size = byte;
    } else {
      // Two sizes to a byte, the first in the high nibble.
      if (i % 2 == 0) {
        REELKNIT_ASSIGN_OR_RETURN(byte, walk.reader.read_u8());
      }
      // A byte 0x3A gives 3 for the even sample and 10 for the odd one.
      size = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    }
    track.stsz.push_back(size);
  }
  track.stsz_sample_size = 0;
  track.stsz_count += sample_count;
  return success();
}

Status read_sdtp(Walk& walk, const BoxHeader& header, TrackDesc& track) {
  REELKNIT_TRY(require_payload(header, 4));
  // Presence is noted per input before reading, so a box with no flag bytes still counts as
  // present.
  track.sdtp_presence.note(walk.input_index);
  REELKNIT_TRY(skip_bytes(walk.reader, 4));
  // Every byte after version and flags is copied as it stands, in 4096-byte pieces, onto the
  // track's merged flags.
  std::uint64_t remaining = header.payload_size() - 4;
  std::uint8_t chunk[4096];
  while (remaining > 0) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sizeof chunk));
    REELKNIT_TRY(walk.reader.read_exact(std::span(chunk, take)));
    track.sdtp.insert(track.sdtp.end(), chunk, chunk + take);
    remaining -= take;
  }
  return success();
}

Status read_stss(Walk& walk, const BoxHeader& header, TrackDesc& track) {
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, read_entry_count(walk, header, 4));
  // The first sync-sample table met: every sample before it was a sync sample.
  if (!track.stss_presence.seen()) {
    // The samples of earlier inputs are listed as sync samples 1 through sample_base: with 300
    // earlier samples, 1 to 300.
    for (std::uint32_t k = 1; k <= track.sample_base; ++k) track.stss.push_back(k);
  }
  track.stss_presence.note(walk.input_index);
  // An empty table still counts as present: it says this input has no sync samples.
  if (count == 0) return success();
  // Only the check is wanted here; the span itself is not used.
  REELKNIT_TRY(current_span(walk, header));
  for (std::uint32_t i = 0; i < count; ++i) {
    REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t sample, walk.reader.read_be32());
    // Sample numbers are 1-based within the input; adding sample_base puts them after earlier
    // inputs' samples, so this input's sample 1 after 300 becomes 301.
    track.stss.push_back(sample + track.sample_base);
  }
  return success();
}

Status read_chunk_offsets(Walk& walk, const BoxHeader& header, TrackDesc& track, bool wide) {
  // Entries are 4 bytes in stco and 8 in co64.
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, read_entry_count(walk, header, wide ? 8 : 4));
  track.stco_presence.note(walk.input_index);
  if (count == 0) return success();
  REELKNIT_ASSIGN_OR_RETURN(const MdatSpan* span, current_span(walk, header));
  // Offsets become relative to the merged media data, where this input's part starts at mdat_base.
  const std::uint64_t rebase = walk.desc.mdat_base - span->offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t offset;
    if (wide) {
      REELKNIT_ASSIGN_OR_RETURN(offset, walk.reader.read_be64());
    } else {
      REELKNIT_ASSIGN_OR_RETURN(offset, walk.reader.read_be32());
    }
    track.stco.push_back(offset + rebase);
  }
  return success();
}

// Used wherever a delta or composition offset, scaled into the track's timescale, leaves the range
// of its 32-bit field.
Error too_fine(std::uint64_t track_index, std::uint32_t timescale) {
  return Error(ErrorKind::Unsupported,
               format_text("track {}'s sample times do not fit 32 bits in the joined track's timescale {}",
                           track_index + 1, timescale));
}

/// One more sample of the input being read; a run of the input's goes on where the duration is the same.
void append_sample_delta(TrackDesc& track, std::uint32_t delta) {
  // Entries before stts_base belong to earlier inputs, so a run never continues across an input
  // boundary; two samples of 1024 in a row become one entry of count 2.
  if (track.stts.size() > track.stts_base && track.stts.back().sample_delta == delta) {
    ++track.stts.back().sample_count;
    return;
  }
  track.stts.push_back(SttsEntry{1, delta});
}

Status read_stts(Walk& walk, const BoxHeader& header, TrackDesc& track, InputTrack& input_track,
                 std::uint64_t track_index) {
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, read_entry_count(walk, header, 8));
  if (count == 0) return success();
  REELKNIT_ASSIGN_OR_RETURN(const MdatSpan* span, current_span(walk, header));
  // Set by read_mdhd, which has to come before this table within the track for the scale to apply
  // to this input.
  MediaTimeScale& scale = input_track.media_scale;
  std::uint64_t rounded_samples = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    SttsEntry entry;
    REELKNIT_ASSIGN_OR_RETURN(entry.sample_count, walk.reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t delta, walk.reader.read_be32());
    // Exact scaling keeps each run as one entry, its delta multiplied; runs are not re-joined.
    if (scale.is_exact()) {
      const std::uint64_t scaled = scale.next_delta(delta);
      if (scaled > std::numeric_limits<std::uint32_t>::max()) return too_fine(track_index, track.mdhd_timescale);
      entry.sample_delta = static_cast<std::uint32_t>(scaled);
      // Count times delta, both 32-bit, fits 64 bits; the running sum saturates rather than wraps.
      input_track.sample_duration = add_saturated(input_track.sample_duration, std::uint64_t{entry.sample_count} * entry.sample_delta);
      // Empty runs do not count toward the largest delta.
      if (entry.sample_count != 0) input_track.largest_delta = std::max(input_track.largest_delta, entry.sample_delta);
      track.stts.push_back(entry);
      continue;
    }
    // Rounded sample by sample: a run may become one entry per sample. Every
    // sound sample holds a byte of media data, which bounds what is listed.
    rounded_samples += entry.sample_count;
    // The running total of samples is checked before any is expanded, so a damaged count fails
    // instead of filling memory.
    if (rounded_samples > span->size) {
      return invalid_data(format_text("box stts at offset {} claims {} samples, more than its {} bytes of media data hold",
                                      header.position, rounded_samples, span->size));
    }
    // The scale is asked once per sample, so neighbouring deltas may differ; append_sample_delta
    // folds equal neighbours back into runs.
    for (std::uint32_t k = 0; k < entry.sample_count; ++k) {
      const std::uint64_t scaled = scale.next_delta(delta);
      if (scaled > std::numeric_limits<std::uint32_t>::max()) return too_fine(track_index, track.mdhd_timescale);
      append_sample_delta(track, static_cast<std::uint32_t>(scaled));
      input_track.sample_duration = add_saturated(input_track.sample_duration, scaled);
      input_track.largest_delta = std::max(input_track.largest_delta, static_cast<std::uint32_t>(scaled));
    }
  }
  return success();
}

Status read_ctts(Walk& walk, const BoxHeader& header, TrackDesc& track, InputTrack& input_track,
                 std::uint64_t track_index) {
  REELKNIT_TRY(require_payload(header, 8));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t version, read_version(walk.reader));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, walk.reader.read_be32());
  REELKNIT_TRY(require_entries(header, 8, count, 8));
  // Signed offsets (version 1) where any input has them.
  track.ctts_version = std::max(track.ctts_version, version);
  // The first input with composition offsets: the samples before it had offset 0.
  if (track.ctts_samples < track.sample_base) {
    // With 300 earlier samples and none covered, one run of 300 samples at offset 0 is added.
    track.ctts.push_back(CttsEntry{static_cast<std::uint32_t>(track.sample_base - track.ctts_samples), 0});
    track.ctts_samples = track.sample_base;
  }
  const MediaTimeScale& scale = input_track.media_scale;
  for (std::uint32_t i = 0; i < count; ++i) {
    CttsEntry entry;
    REELKNIT_ASSIGN_OR_RETURN(entry.sample_count, walk.reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(entry.sample_offset, walk.reader.read_be32());
    // Version 1 reads the field as signed, so all-ones is -1; version 0 reads it unsigned, up to
    // 4294967295.
    const std::int64_t offset = version == 1 ? std::int64_t{static_cast<std::int32_t>(entry.sample_offset)}
                                             : std::int64_t{entry.sample_offset};
    const std::int64_t scaled = scale.offset(offset);
    // The range covers both readings: up to the unsigned 32-bit maximum and down to the signed
    // minimum, a negative stored by its two's-complement bits.
    if (scaled > std::numeric_limits<std::uint32_t>::max() || scaled < std::numeric_limits<std::int32_t>::min()) {
      return too_fine(track_index, track.mdhd_timescale);
    }
    entry.sample_offset = static_cast<std::uint32_t>(scaled);
    track.ctts.push_back(entry);
    track.ctts_samples += entry.sample_count;
  }
  // Per input; the presence note records which inputs brought composition offsets.
  input_track.brought_ctts = true;
  track.ctts_presence.note(walk.input_index);
  return success();
}

Status read_stsc(Walk& walk, const BoxHeader& header, TrackDesc& track) {
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, read_entry_count(walk, header, 12));
  // An empty table still occupies its bit in tables_seen, so the track counts as having one.
  if (count == 0) return success();
  REELKNIT_TRY(current_span(walk, header));
  for (std::uint32_t i = 0; i < count; ++i) {
    StscEntry entry;
    REELKNIT_ASSIGN_OR_RETURN(entry.first_chunk, walk.reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(entry.samples_per_chunk, walk.reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(entry.sample_description_index, walk.reader.read_be32());
    // Chunk numbers are 1-based within the input; chunk_base moves them after earlier inputs'
    // chunks, so chunk 1 after 40 becomes 41. The description index stays in the input's
    // numbering.
    entry.first_chunk += track.chunk_base;
    track.stsc.push_back(entry);
  }
  return success();
}

/// The bit of a sample table in `Walk::tables_seen`; both chunk-offset forms share one.
std::uint32_t table_bit(std::uint32_t type) {
  switch (type) {
    case BOX_STTS: return 1u << 0;
    case BOX_CTTS: return 1u << 1;
    case BOX_STSZ:
    case BOX_STZ2: return 1u << 2;
    case BOX_STSS: return 1u << 3;
    case BOX_STCO:
    case BOX_CO64: return 1u << 4;
    case BOX_SDTP: return 1u << 5;
    case BOX_STSC: return 1u << 6;
    case BOX_STSD: return 1u << 7;
    default: return 0;
  }
}

/// The writer puts the track's whole merged table in place of every such box, and the
/// chunk offsets are fixed up in one of them only: a second table is damage.
Status note_table(Walk& walk, const BoxHeader& header, std::uint64_t track_index, std::size_t slot) {
  const std::uint32_t bit = table_bit(header.type);
  // The bits are kept per output slot for this input's walk only; Walk starts with all bits clear.
  if (walk.tables_seen[slot] & bit) {
    return invalid_data(format_text("a second {} table in track {} (at offset {}); a track has one",
                                    box_type_text(header.type), track_index + 1, header.position));
  }
  walk.tables_seen[slot] |= bit;
  return success();
}

Status read_table(Walk& walk, const BoxHeader& header, std::uint64_t track_index) {
  REELKNIT_ASSIGN_OR_RETURN(const std::size_t slot, slot_of(walk, track_index, header));
  TrackDesc* track = &walk.desc.tracks[slot];
  InputTrack& input_track = walk.desc.input.tracks[slot];
  // Checked before the timecode skip, so a repeated table is refused in every input.
  REELKNIT_TRY(note_table(walk, header, track_index, slot));
  // Timecode tracks keep the first input's tables: one timecode sample covers the whole recording.
  if (walk.input_index != 0 && track->is_tmcd) return success();
  switch (header.type) {
    case BOX_ELST: return read_elst(walk, header, *track, input_track);
    case BOX_STTS: return read_stts(walk, header, *track, input_track, track_index);
    case BOX_CTTS: return read_ctts(walk, header, *track, input_track, track_index);
    case BOX_STSZ: return read_stsz(walk, header, *track);
    case BOX_STZ2: return read_stz2(walk, header, *track);
    case BOX_STSS: return read_stss(walk, header, *track);
    case BOX_STCO: return read_chunk_offsets(walk, header, *track, false);
    case BOX_CO64: return read_chunk_offsets(walk, header, *track, true);
    case BOX_SDTP: return read_sdtp(walk, header, *track);
    case BOX_STSC: return read_stsc(walk, header, *track);
    default: return success();
  }
}

/// Keeps the track's sample entries, each whole, for the merge after the
/// walk; a timecode entry marks the track. The entry count is trusted only
/// as far as the box holds entries.
Status read_stsd(Walk& walk, const BoxHeader& header, std::uint64_t track_index) {
  REELKNIT_ASSIGN_OR_RETURN(const std::size_t slot, slot_of(walk, track_index, header));
  TrackDesc* track = &walk.desc.tracks[slot];
  // stsd has its own bit, so a second sample description box in the track is refused too.
  REELKNIT_TRY(note_table(walk, header, track_index, slot));
  // Version, flags and entry count come before the sample entries.
  if (header.payload_size() < 8) return success();
  // Version and flags are stepped over.
  REELKNIT_TRY(skip_bytes(walk.reader, 4));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, walk.reader.read_be32());
  std::vector<SampleEntryBytes> entries;
  // The count is trusted only as far as the box holds entries: the loop ends at the box's end even
  // if fewer entries were found.
  for (std::uint32_t k = 0; k < count; ++k) {
    REELKNIT_ASSIGN_OR_RETURN(const auto next, next_box(walk.reader, header.end()));
    if (!next) break;
    const BoxHeader& entry = *next;
    if (entry.end() > header.end()) {
      return invalid_data(format_text("sample entry {} at offset {} declares size {}, {} bytes past the end of its "
                                      "sample description box (stsd)",
                                      box_type_text(entry.type), entry.position, entry.size, entry.end() - header.end()));
    }
    // MAX_SAMPLE_ENTRY_SIZE also bounds the buffer allocated below.
    if (entry.size > MAX_SAMPLE_ENTRY_SIZE) {
      return Error(ErrorKind::Unsupported,
                   format_text("sample entry {} at offset {} is {} bytes; entries over {} bytes are not supported",
                               box_type_text(entry.type), entry.position, entry.size, MAX_SAMPLE_ENTRY_SIZE));
    }
    // Any input's timecode entry marks the track, which is then read from the first input only.
    if (entry.type == BOX_TMCD) track->is_tmcd = true;
    // Recorded from the first input alone.
    if (entry.runs_to_list_end && walk.input_index == 0) track->descriptions.entry_ran_to_list_end = true;
    // Kept with an 8-byte header that states the size: an entry of size 0
    // ran to the end of its list, which is elsewhere once entries are appended.
    const auto size = static_cast<std::size_t>(entry.size - entry.header_size + SHORT_HEADER_SIZE);
    SampleEntryBytes bytes(size);
    store_be32(bytes.data(), static_cast<std::uint32_t>(size));
    store_be32(bytes.data() + 4, entry.type);
    // Reads only the payload, after the 8 header bytes written above.
    REELKNIT_TRY(walk.reader.read_exact(std::span(bytes).subspan(SHORT_HEADER_SIZE)));
    entries.push_back(std::move(bytes));
  }
  // Replaces whatever entry list the track held, with this input's.
  track->descriptions.input_entries = std::move(entries);
  return success();
}

/// The media handler ('vide', 'soun', ...) says how the track's sample entries
/// are laid out. A QuickTime data handler follows it in minf: the first one counts.
Status read_hdlr(Walk& walk, const BoxHeader& header, std::uint64_t track_index) {
  // A handler box too short for version, flags, the 4-byte predefined field and the handler type
  // is passed over without error.
  if (header.payload_size() < 12) return success();
  REELKNIT_ASSIGN_OR_RETURN(const std::size_t slot, slot_of(walk, track_index, header));
  SampleDescriptions& descriptions = walk.desc.tracks[slot].descriptions;
  // Version, flags and the predefined field come before the handler type.
  REELKNIT_TRY(skip_bytes(walk.reader, 8));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t handler, walk.reader.read_be32());
  // 0 counts as no handler yet, so the first hdlr met wins and a later data handler in minf is
  // ignored.
  if (descriptions.input_handler == 0) descriptions.input_handler = handler;
  return success();
}

/// This input's boxes of one grouping type in the track, met or not.
InputSampleGroup& input_group(TrackDesc& track, std::uint32_t grouping_type) {
  // Found by linear search; the first sbgp or sgpd of a grouping type creates its entry.
  std::vector<InputSampleGroup>& groups = track.groups.input;
  for (InputSampleGroup& group : groups) {
    if (group.grouping_type == grouping_type) return group;
  }
  groups.push_back(InputSampleGroup{});
  groups.back().grouping_type = grouping_type;
  return groups.back();
}

Status read_sbgp(Walk& walk, const BoxHeader& header, TrackDesc& track) {
  // Twelve bytes: version, flags, grouping type and entry count.
  REELKNIT_TRY(require_payload(header, 12));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint8_t version, read_version(walk.reader));
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t grouping_type, walk.reader.read_be32());
  std::uint32_t parameter = 0;
  if (version == 1) {
    // Version 1 adds a 4-byte grouping type parameter before the count.
    REELKNIT_TRY(require_payload(header, 16));
    REELKNIT_ASSIGN_OR_RETURN(parameter, walk.reader.read_be32());
  }
  REELKNIT_ASSIGN_OR_RETURN(const std::uint32_t count, walk.reader.read_be32());
  // Each run is a 4-byte sample count and a 4-byte description index.
  REELKNIT_TRY(require_entries(header, version == 1 ? 16 : 12, count, 8));
  InputSampleGroup& group = input_group(track, grouping_type);
  // A second sbgp of the same grouping type makes the grouping unusable; its runs are not read.
  if (group.has_sbgp) {
    group.unusable = true;
    return success();
  }
  group.has_sbgp = true;
  group.sbgp_version = version;
  group.grouping_type_parameter = parameter;
  for (std::uint32_t i = 0; i < count; ++i) {
    SbgpEntry run;
    REELKNIT_ASSIGN_OR_RETURN(run.sample_count, walk.reader.read_be32());
    REELKNIT_ASSIGN_OR_RETURN(run.group_description_index, walk.reader.read_be32());
    group.runs.push_back(run);
  }
  return success();
}

/// Keeps a group description box whole, to be compared with the other inputs'.
Status read_sgpd(Walk& walk, const BoxHeader& header, TrackDesc& track) {
  REELKNIT_TRY(require_payload(header, 8));
  std::uint8_t head[8];
  // The first 8 bytes are version, flags and the grouping type, which picks the group.
  REELKNIT_TRY(walk.reader.read_exact(head));
  InputSampleGroup& group = input_group(track, load_be32(head + 4));
  // A second sgpd of one type, or one larger than MAX_SAMPLE_ENTRY_SIZE, makes the grouping
  // unusable instead of failing the input.
  if (group.description || header.payload_size() > MAX_SAMPLE_ENTRY_SIZE) {
    group.unusable = true;
    return success();
  }
  // The whole payload, including the 8 bytes already read, is kept so it can be compared byte for
  // byte.
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(header.payload_size()));
  std::copy(std::begin(head), std::end(head), payload.begin());
  REELKNIT_TRY(walk.reader.read_exact(std::span(payload).subspan(sizeof head)));
  group.description = std::move(payload);
  return success();
}

Status read_sample_group(Walk& walk, const BoxHeader& header, std::uint64_t track_index) {
  // Unlike read_table, no duplicate bit is taken here; duplicates are handled per grouping type in
  // read_sbgp and read_sgpd.
  REELKNIT_ASSIGN_OR_RETURN(TrackDesc * track, existing_slot(walk, track_index, header));
  // Timecode tracks keep the first input's tables, sample groups included.
  if (walk.input_index != 0 && track->is_tmcd) return success();
  if (header.type == BOX_SBGP) return read_sbgp(walk, header, *track);
  return read_sgpd(walk, header, *track);
}

Status read_leaf(Walk& walk, const BoxHeader& header, std::uint64_t track_index) {
  // Edit lists and sample tables go through read_table, which refuses repeats and skips later
  // inputs of timecode tracks.
  if (header.type == BOX_ELST || is_sample_table(header.type)) return read_table(walk, header, track_index);
  switch (header.type) {
    case BOX_MVHD: return read_mvhd(walk, header);
    case BOX_TKHD: return read_tkhd(walk, header, track_index);
    case BOX_MDHD: return read_mdhd(walk, header, track_index);
    case BOX_HDLR: return read_hdlr(walk, header, track_index);
    case BOX_SBGP:
    case BOX_SGPD: return read_sample_group(walk, header, track_index);
    default: return success();
  }
}

Status read_list(Walk& walk, std::uint64_t track_index, std::uint64_t limit, int depth);

Status read_container(Walk& walk, const BoxHeader& header, std::uint64_t track_index, int depth) {
  // The sample entries are kept whole; what they hold is compared after the walk.
  if (header.type == BOX_STSD) return read_stsd(walk, header, track_index);
  // A container's children are read within its payload, one level deeper.
  return read_list(walk, track_index, header.payload_size(), depth + 1);
}

Status read_list(Walk& walk, std::uint64_t track_index, std::uint64_t limit, int depth) {
  // Bounds recursion, so nested boxes cannot exhaust the stack.
  if (depth > MAX_BOX_DEPTH) {
    return invalid_data(format_text("boxes nested deeper than {} levels", MAX_BOX_DEPTH));
  }
  REELKNIT_ASSIGN_OR_RETURN(const std::uint64_t start, walk.reader.position());
  // A zero limit is an empty list.
  if (limit == 0) return success();
  // The end of the parent box; the top level has none.
  const std::uint64_t end = limit > std::numeric_limits<std::uint64_t>::max() - start
                                ? std::numeric_limits<std::uint64_t>::max()
                                : start + limit;
  for (;;) {
    REELKNIT_ASSIGN_OR_RETURN(const auto next, next_box(walk.reader, end));
    if (!next) return success();
    const BoxHeader header = *next;
    if (header.end() > end) {
      // The writer copies the first input's boxes whole: one that spills out of its parent
      // would be written in part, or swallow what follows the parent.
      return invalid_data(format_text("box {} at offset {} declares size {}, {} bytes past the end of its parent box",
                                      box_type_text(header.type), header.position, header.size, header.end() - end));
    }
    if (header.type == BOX_TRAK) {
      // The track is marked present before its children are read; slot_of refuses a track with no
      // output slot.
      REELKNIT_ASSIGN_OR_RETURN(const std::size_t slot, slot_of(walk, track_index, header));
      walk.desc.input.tracks[slot].present = true;
      // Only the first input sets how many tracks the output has.
      if (walk.input_index == 0) walk.desc.track_count = std::max(walk.desc.track_count, slot + 1);
    }
    if (is_container(header.type, true)) {
      REELKNIT_TRY(read_container(walk, header, track_index, depth));
      // track_index is a copy per list, so the increment after each trak gives the next sibling
      // trak the next position, while the trak's own children saw its index.
      if (header.type == BOX_TRAK) ++track_index;
    } else {
      REELKNIT_DEBUG(LOG_TARGET_DESC_READER, "Reading {}, offset: {}, size: {}, header_size: {}",
                     box_type_text(header.type), header.position, header.size, header.header_size);
      REELKNIT_TRY(read_leaf(walk, header, track_index));
    }
    // Whatever a box's walk left unread, the list goes on after the box.
    REELKNIT_TRY(walk.reader.seek(SeekFrom::start(header.end())));
  }
}

}  // namespace

Status read_desc(BufferedReader& reader, Desc& desc, std::uint64_t track_index, std::uint64_t limit,
                 std::size_t input_index) {
  // tables_seen starts with all bits clear on every call.
  Walk walk{reader, desc, input_index};
  // The walk's result is held rather than returned, so the table flags below are recorded even
  // when the walk failed.
  Status read = read_list(walk, track_index, limit, 0);
  for (std::size_t slot = 0; slot < TRACK_SLOTS; ++slot) {
    const std::uint32_t seen = walk.tables_seen[slot];
    InputTrack& input_track = desc.input.tracks[slot];
    input_track.has_sample_sizes = (seen & table_bit(BOX_STSZ)) != 0;
    // The stco bit also stands for co64, since both share one.
    input_track.has_chunk_offsets = (seen & table_bit(BOX_STCO)) != 0;
    input_track.has_sample_to_chunk = (seen & table_bit(BOX_STSC)) != 0;
  }
  return read;
}

std::optional<UnplacedSamples> find_unplaced_samples(const Desc& desc) {
  // Only slots the first input filled are checked.
  for (std::size_t slot = 0; slot < desc.track_count && slot < desc.tracks.size(); ++slot) {
    const TrackDesc& track = desc.tracks[slot];
    const InputTrack& input_track = desc.input.tracks[slot];
    // (A later input's timecode track lists nothing: the first input's tables stand for it.)
    if (!input_track.present) continue;
    bool timed = false;
    // Only entries from stts_base on are looked at; a track whose entries there all have count 0
    // places nothing and is not reported.
    for (std::size_t e = track.stts_base; e < track.stts.size(); ++e) timed = timed || track.stts[e].sample_count != 0;
    if (!timed) continue;
    // The first missing table in this order is named: sizes, then chunk offsets, then
    // sample-to-chunk.
    const char* missing = !input_track.has_sample_sizes      ? "no sample-size table (stsz or stz2)"
                          : !input_track.has_chunk_offsets   ? "no chunk-offset table (stco or co64)"
                          : !input_track.has_sample_to_chunk ? "no sample-to-chunk table (stsc)"
                                                             : nullptr;
    if (missing) return UnplacedSamples{slot, missing};
  }
  return std::nullopt;
}

}  // namespace reelknit
