// The timing model every seam of a join follows, written once: a change of
// rule belongs here, and in the README's "What the output holds".
//
// - One start per chapter. A later chapter starts at one time in all its
//   tracks, where the chapters before it end, so that its sound starts with
//   its pictures. A track that lacks the chapter, or ends early, waits until
//   then: its last sample lasts longer, or an empty edit waits.
// - A chapter runs on from the one before, as in a recording cut into
//   chapters, where what each of its tracks hides at its start is what that
//   track of the chapter before lacks at its end (within a tick), or where
//   every track hides more than a sample (an open group of pictures). Each
//   of its tracks then runs on by itself, as recorded: what it hides is
//   shown, and nothing waits for the pictures.
// - Anywhere else, what a chapter hides at its start stays hidden: the
//   samples it hides whole (an encoder's priming: one AAC frame, or two and
//   more from Apple's recorders) take a tick each.
// - Besides that priming, a seam changes one sample: the last one before it
//   (the last cue, where a text track ends in a sample that lasts nothing
//   and the seam shortens). It may lengthen, or shorten down to a tick, but
//   never where the chapter's sound was recorded at another rate (players
//   resample it, and overlapping times would run backwards). A chapter whose
//   first picture cannot come that soon (B-frames after a chapter without
//   them) starts up to two frames late, every track together.
// - Only a chapter whose edits do more than start late and play (a trim,
//   several parts) keeps its own edits.
#include "mp4/track_seams.h"

#include "mp4/box.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace reelknit {

namespace {

constexpr std::uint32_t NORMAL_RATE = 0x10000;
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

/// How many of a chapter's first samples are looked at for the one it shows
/// first: B-frames reorder a handful.
constexpr std::size_t HEAD_SAMPLES = 64;

/// Times between the movie's ticks and the track's.
struct Clocks {
  std::uint32_t movie = 0;
  std::uint32_t media = 0;

  std::int64_t to_media(std::uint64_t movie_ticks) const {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(scale_rounded(movie_ticks, movie, media),
                                                             std::numeric_limits<std::int64_t>::max()));
  }
  /// Media ticks in movie ticks, rounded up (toward zero where negative):
  /// never earlier than the media ticks say.
  std::int64_t to_movie_ceil(std::int64_t media_ticks) const {
    if (media == 0) return 0;
    if (media_ticks >= 0) {
      return static_cast<std::int64_t>(std::min<std::uint64_t>(
          convert_duration(static_cast<std::uint64_t>(media_ticks), media, movie), std::numeric_limits<std::int64_t>::max()));
    }
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(media_ticks);
    return time_difference(0, as_time(add_saturated(times_saturated(magnitude / media, movie), magnitude % media * movie / media)));
  }
  /// The media ticks in one movie tick, at least one: how close a seam's times are known.
  std::int64_t movie_tick() const {
    return movie == 0 ? 1 : std::max<std::int64_t>(1, (std::int64_t{media} + movie - 1) / movie);
  }
};

/// The input's edits of one track, in the output's units. An input without an
/// edit list presents its whole media.
std::vector<EditEntry> edits_in_output_units(const Desc& desc, const TrackDesc& track, const InputTrack& input_track) {
  const std::uint32_t movie_from = desc.input.timescale;
  const std::uint32_t movie_to = desc.movie_timescale;
  std::vector<EditEntry> edits;
  if (!input_track.has_edit_list) {
    // Its media, as long as its track header says where the header rounds it
    // down; samples that all last 0 show one moment as long as the header says.
    std::uint64_t whole = convert_duration(input_track.sample_duration, track.mdhd_timescale, movie_to);
    if (input_track.tkhd_duration != 0) {
      const std::uint64_t header = convert_duration(input_track.tkhd_duration, movie_from, movie_to);
      whole = input_track.sample_duration == 0 ? header : std::min(whole, header);
    }
    edits.push_back(EditEntry{whole, as_time(track.media_duration), NORMAL_RATE});
    return edits;
  }
  for (const EditEntry& edit : input_track.edits) {
    EditEntry converted = edit;
    converted.duration = convert_duration(edit.duration, movie_from, movie_to);
    if (edit.media_time != -1) {
      converted.media_time =
          as_time(add_saturated(track.media_duration, input_track.media_scale.time(static_cast<std::uint64_t>(edit.media_time))));
    }
    edits.push_back(converted);
  }
  return edits;
}

/// Appends a chapter's edits as they are.
void append_edits(const Desc& desc, TrackDesc& track, const InputTrack& input_track) {
  // Samples that all last 0 (a track of descriptions) show one moment: every chapter's time runs on from it.
  const bool timeless = input_track.sample_duration == 0 && !input_track.has_edit_list;
  for (const EditEntry& edit : edits_in_output_units(desc, track, input_track)) {
    if (timeless && !track.edits.empty() && track.edits.back().media_time == edit.media_time) {
      track.edits.back().duration = add_saturated(track.edits.back().duration, edit.duration);
    } else {
      append_edit(track, desc.movie_timescale, edit);
    }
  }
}

/// A chapter's edits when they neither cut nor repeat: at most an empty edit
/// (the chapter's track starts late), then one that plays media at normal speed.
struct PlainEdits {
  std::uint64_t delay = 0;
  EditEntry media;
};

std::optional<PlainEdits> plain_edits(const std::vector<EditEntry>& edits) {
  PlainEdits plain;
  std::size_t k = 0;
  if (k < edits.size() && edits[k].media_time == -1) plain.delay = edits[k++].duration;
  if (k + 1 != edits.size() || edits[k].media_time == -1 || edits[k].rate != NORMAL_RATE) return std::nullopt;
  plain.media = edits[k];
  return plain;
}

/// One of the first samples of the input just read: its decode time counted
/// from the input's media start, its duration and its composition offset.
struct HeadSample {
  std::int64_t start = 0;
  std::uint32_t delta = 0;
  std::int64_t offset = 0;
};

std::vector<HeadSample> head_samples(const TrackDesc& track) {
  // The composition-offset run that holds each sample, from the input's first on.
  std::size_t run = 0;
  std::uint64_t run_first = 0;
  auto offset_of = [&](std::uint64_t sample) -> std::int64_t {
    while (run < track.ctts.size() && run_first + track.ctts[run].sample_count <= sample) {
      run_first += track.ctts[run].sample_count;
      ++run;
    }
    if (run == track.ctts.size()) return 0;  // an input without offsets: they are 0
    const std::uint32_t raw = track.ctts[run].sample_offset;
    return track.ctts_version == 1 ? std::int64_t{static_cast<std::int32_t>(raw)} : std::int64_t{raw};
  };
  std::vector<HeadSample> head;
  std::int64_t time = 0;
  std::uint64_t sample = track.sample_base;
  for (std::size_t e = track.stts_base; e < track.stts.size() && head.size() < HEAD_SAMPLES; ++e) {
    const SttsEntry& entry = track.stts[e];
    for (std::uint32_t k = 0; k < entry.sample_count && head.size() < HEAD_SAMPLES; ++k, ++sample) {
      head.push_back(HeadSample{time, entry.sample_delta, offset_of(sample)});
      time = time_sum(time, entry.sample_delta);
    }
  }
  return head;
}

/// The run of `stts` that holds the last sample before entry `end`, if any.
std::optional<std::size_t> run_of_last_sample_before(const TrackDesc& track, std::size_t end) {
  for (std::size_t e = end; e > 0; --e) {
    if (track.stts[e - 1].sample_count != 0) return e - 1;
  }
  return std::nullopt;
}

std::optional<std::size_t> run_of_first_sample_from(const TrackDesc& track, std::size_t from) {
  for (std::size_t e = from; e < track.stts.size(); ++e) {
    if (track.stts[e].sample_count != 0) return e;
  }
  return std::nullopt;
}

/// Gives the last (or first) sample of run `at` the duration `delta`, split
/// out of its run. A run inserted before the input's first keeps `stts_base` on it.
void set_sample_delta(TrackDesc& track, std::size_t at, bool last_of_run, std::uint32_t delta) {
  SttsEntry& run = track.stts[at];
  if (run.sample_count == 1) {
    run.sample_delta = delta;
    return;
  }
  --run.sample_count;
  const std::size_t insert_at = last_of_run ? at + 1 : at;
  track.stts.insert(track.stts.begin() + static_cast<std::ptrdiff_t>(insert_at), SttsEntry{1, delta});
  if (insert_at <= track.stts_base && !(insert_at == track.stts_base && !last_of_run)) ++track.stts_base;
}

/// The run whose last sample a seam changes by `change`: the last sample
/// before the input just read. Timed text ends its track with a sample of
/// no duration after its last cue: that one waits, but a seam that shortens
/// shortens the cue, which the chapter alone cut off at its end.
std::optional<std::size_t> run_of_changed_sample(const TrackDesc& track, std::int64_t change) {
  const auto last = run_of_last_sample_before(track, track.stts_base);
  if (!last || change > 0 || track.stts[*last].sample_delta != 0) return last;
  for (std::size_t e = *last; e > 0; --e) {
    if (track.stts[e - 1].sample_count != 0 && track.stts[e - 1].sample_delta != 0) return e - 1;
  }
  return last;
}

/// The duration the sample a seam changes would have, changed by `change`:
/// none where there is no such sample, or where it would not last from 1 to
/// 2^32 − 1 ticks.
std::optional<std::uint32_t> changed_last_delta(const TrackDesc& track, std::int64_t change) {
  const auto at = run_of_changed_sample(track, change);
  if (!at) return std::nullopt;
  const std::int64_t changed = time_sum(track.stts[*at].sample_delta, change);
  if (changed < 1 || changed > std::int64_t{U32_MAX}) return std::nullopt;
  return static_cast<std::uint32_t>(changed);
}

/// Changes the last sample before the input just read by `change` ticks, which
/// `changed_last_delta` allows; the input's media then starts that much later.
void change_last_sample(TrackDesc& track, std::int64_t change) {
  if (change == 0) return;
  const std::uint32_t delta = *changed_last_delta(track, change);
  set_sample_delta(track, *run_of_changed_sample(track, change), true, delta);
  track.media_duration = as_duration(time_sum(as_time(track.media_duration), change));
  track.mdhd_duration = as_duration(time_sum(as_time(track.mdhd_duration), change));
}

/// The last edit plays media at normal speed to the end of the media before
/// the input just read, within one sample: continuing it shows nothing that it cut.
bool last_edit_reaches_the_media_end(const TrackDesc& track, const Clocks& clocks) {
  if (track.edits.empty()) return false;
  const EditEntry& last = track.edits.back();
  if (last.media_time == -1 || last.rate != NORMAL_RATE) return false;
  const auto at = run_of_last_sample_before(track, track.stts_base);
  if (!at) return false;
  const std::int64_t ends = time_sum(last.media_time, clocks.to_media(last.duration));
  return time_sum(ends, track.stts[*at].sample_delta) >= as_time(track.media_duration);
}


/// The time the track's last edit starts at in the joined movie.
std::uint64_t last_edit_start(const TrackDesc& track) {
  const std::uint64_t presented = presented_duration(track);
  return presented - std::min(presented, track.edits.back().duration);
}

/// Whether the first input's track in that slot is a sound track.
bool is_sound_slot(const Desc& desc, std::size_t slot) {
  return slot < desc.first_input_kinds.size() && desc.first_input_kinds[slot].handler == HANDLER_SOUN;
}

bool has_shown_media(const TrackDesc& track) {
  return std::any_of(track.edits.begin(), track.edits.end(), [](const EditEntry& e) { return e.media_time != -1; });
}

/// How a chapter's track can continue the joined track's last edit, with the
/// seam carried by the sample table.
struct Continuation {
  PlainEdits plain;
  /// Where the chapter's edit starts in the joined track's media.
  std::int64_t content_media = 0;
  /// Ticks that the first samples the chapter hides whole (encoder priming) can give up.
  std::int64_t squeezable = 0;
  /// How many samples those are.
  std::size_t squeezed_samples = 0;
  /// Ticks that the last sample before the chapter can give up.
  std::int64_t shortenable = 0;
  /// The earliest the chapter can start in the joined movie, continuing.
  std::int64_t earliest_start = 0;
  /// Where it starts when no sample's duration changes.
  std::int64_t natural_start = 0;
  /// Its edit hides more than one sample at its start.
  bool hides_several = false;
  /// How long what its edit hides at its start lasts, in movie ticks.
  std::int64_t hidden = 0;
};

/// Whether, and how, the chapter's track can continue the last edit: its own
/// edits neither cut nor repeat, no picture it hides is its first decoded,
/// and the last edit plays the media before it to its end.
std::optional<Continuation> continuation(const Desc& desc, std::size_t slot, const Clocks& clocks) {
  const TrackDesc& track = desc.tracks[slot];
  const InputTrack& input_track = desc.input.tracks[slot];
  if (!has_shown_media(track) || !last_edit_reaches_the_media_end(track, clocks)) return std::nullopt;
  const auto plain = plain_edits(edits_in_output_units(desc, track, input_track));
  if (!plain) return std::nullopt;
  const std::vector<HeadSample> head = head_samples(track);
  if (head.empty()) return std::nullopt;
  const std::int64_t edit_start = time_difference(plain->media.media_time, as_time(track.media_duration));
  // What its edit hides at its start is shown only where it fits the time
  // before the chapter (see `earliest_start`): a recording cut into chapters
  // hides there what continues the chapter before (sound, and pictures that
  // refer to the chapter before and come after its first in decoding order).
  // Pictures hidden from the first one decoded on are a trim, never shown.
  const HeadSample& first = head.front();
  if (!is_sound_slot(desc, slot) && time_sum(time_sum(first.start, first.offset), first.delta) <= edit_start) {
    return std::nullopt;
  }
  const auto last_delta = changed_last_delta(track, 0);
  if (!last_delta) return std::nullopt;

  Continuation c;
  c.plain = *plain;
  c.content_media = plain->media.media_time;
  std::int64_t earliest_shown = time_sum(first.start, first.offset);
  for (const HeadSample& sample : head) earliest_shown = std::min(earliest_shown, time_sum(sample.start, sample.offset));
  const std::int64_t hidden_media = time_difference(edit_start, earliest_shown);
  c.hides_several = hidden_media > std::int64_t{input_track.largest_delta};
  c.hidden = clocks.to_movie_ceil(std::max<std::int64_t>(hidden_media, 0));
  // Sound recorded at another rate is resampled by players as it is decoded:
  // samples of the two rates that overlap in time would make its times run
  // backwards there, so the sound before the seam is never shortened.
  const bool resampled = is_sound_slot(desc, slot) && !input_track.media_scale.is_exact();
  // The samples it hides whole from its first on (an encoder's priming, one
  // AAC frame or, from Apple's recorders, two and more) can take a tick each;
  // not where the sound is resampled, whose ticks are rounded from another
  // rate: FFmpeg's muxer then sees its decoding times run backwards.
  for (const HeadSample& sample : head) {
    if (resampled) break;
    if (sample.offset != 0 || time_sum(sample.start, sample.delta) > edit_start) break;
    c.squeezable = time_sum(c.squeezable, std::int64_t{sample.delta} - 1);
    ++c.squeezed_samples;
  }
  if (!resampled) c.shortenable = std::int64_t{*last_delta} - 1;
  const EditEntry& last = track.edits.back();
  const std::int64_t before_delay = time_difference(as_time(last_edit_start(track)), as_time(plain->delay));
  const std::int64_t soonest_media =
      time_difference(time_difference(time_difference(c.content_media, c.squeezable), c.shortenable), last.media_time);
  c.earliest_start = time_sum(before_delay, clocks.to_movie_ceil(soonest_media));
  c.natural_start = time_sum(before_delay, clocks.to_movie_ceil(time_difference(c.content_media, last.media_time)));
  return c;
}

/// Continues the track's last edit with the chapter, whose start lands at
/// `chapter_start` in the joined movie: the last sample before it is
/// lengthened or shortened, and a first sample it hides whole (its priming)
/// takes a tick. False, and nothing changed, where a sample's
/// duration would not fit its field.
bool continue_last_edit(TrackDesc& track, InputTrack& input_track, const Continuation& c, std::uint64_t chapter_start,
                        const Clocks& clocks, bool runs_on) {
  EditEntry& last = track.edits.back();
  const std::uint64_t last_start = last_edit_start(track);
  const std::uint64_t content_start = add_saturated(chapter_start, c.plain.delay);
  if (content_start < last_start) return false;
  std::int64_t change =
      time_difference(time_sum(clocks.to_media(content_start - last_start), last.media_time), c.content_media);
  if (runs_on || (change >= -clocks.movie_tick() && change <= clocks.movie_tick())) change = 0;
  // The samples the chapter hides whole (its priming) take a tick each
  // wherever the chapter lands, so that they sound with the chapter's first,
  // not before it. A chapter that runs on shows them, as recorded.
  const std::int64_t squeeze = runs_on ? 0 : c.squeezable;
  change = time_sum(change, squeeze);
  if (change < 0) change = std::max(change, -c.shortenable);
  if (change != 0 && !changed_last_delta(track, change)) return false;

  change_last_sample(track, change);
  if (squeeze != 0) {
    std::size_t at = track.stts_base;
    for (std::size_t k = 0; k < c.squeezed_samples; ++k, ++at) {
      at = *run_of_first_sample_from(track, at);
      set_sample_delta(track, at, false, 1);
    }
    input_track.sample_duration -= std::min(input_track.sample_duration, static_cast<std::uint64_t>(squeeze));
    track.mdhd_duration -= std::min(track.mdhd_duration, static_cast<std::uint64_t>(squeeze));
  }
  last.duration = add_saturated(content_start - last_start, c.plain.media.duration);
  return true;
}

/// The track's edits present it up to `until` in the joined movie: it waits
/// there for the chapter. Its last sample is lengthened where the last edit
/// plays it; a track that has shown no media yet waits with an empty edit,
/// and so does one whose last edit cuts its media short.
void wait_until(const Desc& desc, TrackDesc& track, std::uint64_t until, const Clocks& clocks) {
  const std::uint64_t presented = presented_duration(track);
  if (until <= presented) return;
  const std::uint64_t gap = until - presented;
  if (clocks.to_media(gap) <= clocks.movie_tick()) return;
  if (last_edit_reaches_the_media_end(track, clocks) && changed_last_delta(track, clocks.to_media(gap))) {
    change_last_sample(track, clocks.to_media(gap));
    track.edits.back().duration = add_saturated(track.edits.back().duration, gap);
    return;
  }
  append_edit(track, desc.movie_timescale, EditEntry{gap, -1, NORMAL_RATE});
}

/// Keeps the chapter's own edits, from `chapter_start` on. Its leading empty
/// edit (the track starts late in the chapter) becomes part of the wait.
void keep_own_edits(const Desc& desc, TrackDesc& track, const InputTrack& input_track, std::uint64_t chapter_start,
                    const Clocks& clocks) {
  std::vector<EditEntry> edits = edits_in_output_units(desc, track, input_track);
  std::uint64_t delay = 0;
  while (!edits.empty() && edits.front().media_time == -1) {
    delay = add_saturated(delay, edits.front().duration);
    edits.erase(edits.begin());
  }
  wait_until(desc, track, add_saturated(chapter_start, delay), clocks);
  for (const EditEntry& edit : edits) append_edit(track, desc.movie_timescale, edit);
}

/// The input just read has samples of the track in that slot.
bool has_samples(const Desc& desc, std::size_t slot) {
  return desc.input.tracks[slot].present && desc.tracks[slot].stsz_count != desc.tracks[slot].sample_base;
}

/// The track takes part in the seam: it has samples in the chapter, and they take time.
bool meets_the_seam(const Desc& desc, std::size_t slot) {
  return !desc.tracks[slot].is_tmcd && has_samples(desc, slot) && desc.input.tracks[slot].sample_duration != 0;
}

}  // namespace

void place_input_tracks(Desc& desc, std::size_t input_index) {
  if (input_index == 0) {
    // The first chapter is presented as it is: its tree is the template.
    for (std::size_t slot = 0; slot < desc.track_count; ++slot) {
      if (has_samples(desc, slot)) append_edits(desc, desc.tracks[slot], desc.input.tracks[slot]);
    }
    return;
  }
  std::vector<std::optional<Continuation>> plans(desc.track_count);
  std::uint64_t late_allowance = 0;
  for (std::size_t slot = 0; slot < desc.track_count; ++slot) {
    TrackDesc& track = desc.tracks[slot];
    const InputTrack& input_track = desc.input.tracks[slot];
    // Samples that all last 0 (a track of descriptions) present no time: nothing to keep in step.
    if (!track.is_tmcd && has_samples(desc, slot) && input_track.sample_duration == 0) {
      append_edits(desc, track, input_track);
    }
    if (!meets_the_seam(desc, slot)) continue;
    const Clocks clocks{desc.movie_timescale, track.mdhd_timescale};
    plans[slot] = continuation(desc, slot, clocks);
    // A chapter whose frames are reordered (B-frames) may come up to that
    // reorder late where the frame before it can shrink no further.
    late_allowance = std::max(late_allowance, times_saturated(as_duration(clocks.to_movie_ceil(input_track.largest_delta)), 2));
  }
  // A chapter runs on from the one before, as a recording cut into chapters
  // does, where what each track hides at its start is what the same track of
  // the chapter before lacks at its end, or where every track hides more than
  // a sample (pictures of an open group that refer back, and the sound over
  // them). (A chapter of which one track cannot continue, such as pictures
  // cut with a trim, is no such continuation: what its sound hides is trimmed too.)
  bool every_track_continues = true;
  for (std::size_t slot = 0; slot < desc.track_count; ++slot) {
    if (meets_the_seam(desc, slot) && !plans[slot]) every_track_continues = false;
  }
  const std::int64_t previous_end = as_time(add_saturated(desc.movie_elapsed, desc.last_input_late_by));
  bool hides_something = false;
  bool every_track_hides_several = true;
  bool hides_what_the_one_before_lacks = true;
  for (std::size_t slot = 0; slot < desc.track_count; ++slot) {
    if (!plans[slot]) continue;
    const Clocks clocks{desc.movie_timescale, desc.tracks[slot].mdhd_timescale};
    // Within a tick of either clock: both ends are rounded up to the movie's.
    const std::int64_t within = time_sum(1, clocks.to_movie_ceil(1));
    const std::int64_t lacks =
        std::max<std::int64_t>(time_difference(previous_end, as_time(presented_duration(desc.tracks[slot]))), 0);
    hides_something = hides_something || plans[slot]->hidden > within;
    every_track_hides_several = every_track_hides_several && plans[slot]->hides_several;
    const std::int64_t mismatch = time_difference(plans[slot]->hidden, lacks);
    hides_what_the_one_before_lacks = hides_what_the_one_before_lacks && mismatch >= -within && mismatch <= within;
  }
  const bool runs_on =
      every_track_continues && hides_something && (every_track_hides_several || hides_what_the_one_before_lacks);
  // It is due where the one before it ends as joined.
  const std::uint64_t due = add_saturated(desc.movie_elapsed, runs_on ? desc.last_input_late_by : 0);
  // What a chapter that runs on shows of what it hides comes on top of the
  // time it is allowed to be late.
  if (runs_on) {
    std::int64_t shown = 0;
    for (const auto& plan : plans)
      if (plan) shown = std::max(shown, plan->hidden);
    late_allowance = add_saturated(late_allowance, as_duration(shown));
  }
  // Every track starts the chapter at one time, so that its sound starts with
  // its pictures: where it is due, or as soon after as every continuing track
  // can. A chapter that runs on starts each track where it runs on to.
  std::uint64_t chapter_start = due;
  const std::int64_t latest_start = as_time(add_saturated(due, late_allowance));
  for (auto& plan : plans) {
    if (!plan) continue;
    const std::int64_t start = runs_on ? plan->natural_start : plan->earliest_start;
    if (start > latest_start) {
      plan.reset();  // it keeps its own edits, where it is due
      continue;
    }
    chapter_start = std::max(chapter_start, as_duration(start));
  }
  desc.last_input_late_by = chapter_start - desc.movie_elapsed;
  for (std::size_t slot = 0; slot < desc.track_count; ++slot) {
    if (!meets_the_seam(desc, slot)) continue;
    TrackDesc& track = desc.tracks[slot];
    InputTrack& input_track = desc.input.tracks[slot];
    const Clocks clocks{desc.movie_timescale, track.mdhd_timescale};
    if (plans[slot]) {
      const std::uint64_t start = runs_on ? as_duration(plans[slot]->natural_start) : chapter_start;
      if (continue_last_edit(track, input_track, *plans[slot], start, clocks, runs_on)) continue;
    }
    keep_own_edits(desc, track, input_track, chapter_start, clocks);
  }
}

}  // namespace reelknit
