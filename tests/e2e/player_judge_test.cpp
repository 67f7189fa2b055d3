// Joins that must play, in FFmpeg and in GStreamer, as their chapters play
// one after another: chapters that differ from each other in the ways a
// camera's or an editor's chapters do, the shipped camera files, and a
// recording cut into chapters the way a camera cuts one. The judge itself is
// tried first, on files whose right answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reelknit/join.h"
#include "support/chapter_settings.h"
#include "support/ffprobe.h"
#include "support/mp4_inspect.h"
#include "support/player_judge.h"
#include "support/players.h"
#include "support/skips.h"
#include "support/recordings.h"
#include "support/temp_dir.h"

namespace reelknit::testing {
namespace {

namespace fs = std::filesystem;

const std::string DATA_DIR = REELKNIT_TEST_DATA_DIR;

/// One chapter's recording: 30 fps H.264 with B-frames and AAC, each `look`
/// with a hue and a noise of its own, so that no two chapters show the same
/// picture or play the same sound. Noise, not a tone: a steady tone encodes to
/// the same AAC packet again every few frames, and a chapter's sound is found
/// by its packets.
struct Take {
  Take(double length, int which) : seconds(length), look(which) {}
  Take& size_of(std::string value) { size = std::move(value); return *this; }
  Take& rate_of(int value) { sample_rate = value; return *this; }
  Take& profile_of(std::string value) { profile = std::move(value); return *this; }
  Take& with(std::vector<std::string> options) { extra = std::move(options); return *this; }
  Take& reading(std::vector<std::string> options) { inputs = std::move(options); return *this; }

  double seconds;
  int look;
  std::string size = "160x120";
  int sample_rate = 48000;
  std::string profile;             ///< H.264 profile; empty leaves it to the fastest preset
  std::vector<std::string> extra;  ///< more output options
  std::vector<std::string> inputs;  ///< more inputs, with their options (such as subtitles)
};

std::vector<std::string> take_args(const Take& take) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc2=size=" + take.size + ":rate=30", "-f", "lavfi", "-i",
      "anoisesrc=color=pink:amplitude=0.2:seed=" + std::to_string(1 + take.look) +
          ":sample_rate=" + std::to_string(take.sample_rate)};
  args.insert(args.end(), take.inputs.begin(), take.inputs.end());
  args.insert(args.end(), {"-t", std::to_string(take.seconds), "-vf", "hue=h=" + std::to_string(37 * take.look % 360), "-c:v", "libx264"});
  if (take.profile.empty()) {
    args.insert(args.end(), {"-preset", "ultrafast", "-bf", "2"});
  } else {
    // veryfast, unlike ultrafast, uses what tells the profiles apart (CABAC, the 8x8 transform).
    args.insert(args.end(), {"-preset", "veryfast", "-profile:v", take.profile, "-bf", "2"});
  }
  args.insert(args.end(), {"-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
  args.insert(args.end(), take.extra.begin(), take.extra.end());
  return args;
}

std::string record(const TempDir& dir, const std::string& name, const Take& take) {
  record_once(take_args(take), dir.file(name));
  return dir.file(name);
}

/// `ffmpeg -i input <args> output`, for files made from other files.
std::string remake(const TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  argv.push_back(dir.file(name));
  run_ffmpeg(argv);
  return dir.file(name);
}

std::uint32_t get32(const Bytes& b, std::uint64_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}

/// A copy of the file at `path` whose every track lists its sample sizes as
/// compact 16-bit sizes (stz2); a free box takes the bytes that saves, so
/// nothing else moves.
std::string with_compact_sizes(const TempDir& dir, const std::string& path, const std::string& name) {
  Bytes file = read_file(path);
  const std::vector<BoxInfo> boxes = parse_boxes(file);
  for (std::size_t track = 0; const BoxInfo* stsz = find_box(boxes, "moov/trak/mdia/minf/stbl/stsz", track); ++track) {
    const std::uint64_t payload = stsz->position + stsz->header_size;
    if (get32(file, payload + 4) != 0) continue;  // one size for every sample: nothing to list
    const std::uint32_t count = get32(file, payload + 8);
    Bytes compact = {'s', 't', 'z', '2', 0, 0, 0, 0, 0, 0, 0, 16,
                     static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                     static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t size = get32(file, payload + 12 + 4 * std::uint64_t{k});
      if (size > 0xFFFF) throw std::runtime_error("a sample too large for a 16-bit size");
      compact.push_back(static_cast<std::uint8_t>(size >> 8));
      compact.push_back(static_cast<std::uint8_t>(size));
    }
    const std::uint64_t stz2_size = compact.size() + 4;
    const std::uint64_t free_size = stsz->size - stz2_size;
    Bytes replacement = {static_cast<std::uint8_t>(stz2_size >> 24), static_cast<std::uint8_t>(stz2_size >> 16),
                         static_cast<std::uint8_t>(stz2_size >> 8), static_cast<std::uint8_t>(stz2_size)};
    replacement.insert(replacement.end(), compact.begin(), compact.end());
    const Bytes free_header = {static_cast<std::uint8_t>(free_size >> 24), static_cast<std::uint8_t>(free_size >> 16),
                               static_cast<std::uint8_t>(free_size >> 8), static_cast<std::uint8_t>(free_size),
                               'f', 'r', 'e', 'e'};
    replacement.insert(replacement.end(), free_header.begin(), free_header.end());
    replacement.resize(stsz->size, 0);
    std::copy(replacement.begin(), replacement.end(), file.begin() + static_cast<std::ptrdiff_t>(stsz->position));
  }
  write_file(dir.file(name), file);
  return dir.file(name);
}

void put32(Bytes& b, std::uint64_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) b.at(at + static_cast<std::uint64_t>(k)) = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

/// A copy of the chapter at `path` whose sound's edit hides `samples` at its
/// start, as Apple's recorders hide their AAC priming (2112 samples): the
/// edit starts there and lasts as long as the movie.
std::string with_hidden_priming(const TempDir& dir, const std::string& path, std::uint32_t samples, const std::string& name) {
  Bytes file = read_file(path);
  const Movie movie = inspect_movie(file);
  for (std::size_t k = 0; k < movie.tracks.size(); ++k) {
    if (movie.tracks[k].format != "mp4a") continue;
    const BoxInfo* elst = find_box(movie.boxes, "moov/trak/edts/elst", k);
    if (!elst || file.at(elst->position + elst->header_size) != 0) throw std::runtime_error("no version-0 sound edit");
    const std::uint64_t entry = elst->position + elst->header_size + 8;
    put32(file, entry + 4, samples);
  }
  write_file(dir.file(name), file);
  return dir.file(name);
}

/// Three 2 s chapters with a timed-text track (mov_text, as some drones write
/// their flight data) whose cues start 0.3 s in, leave gaps, and end 0.6 s
/// before the chapter: its last sample, after the last cue, lasts nothing.
std::vector<std::string> subtitled_chapters(const TempDir& dir) {
  const std::string srt = dir.file("cues.srt");
  const std::string cues =
      "1\n00:00:00,300 --> 00:00:00,700\none\n\n2\n00:00:01,000 --> 00:00:01,400\ntwo\n";
  write_file(srt, Bytes(cues.begin(), cues.end()));
  std::vector<std::string> chapters;
  for (int k = 0; k < 3; ++k) {
    chapters.push_back(record(dir, "s" + std::to_string(k) + ".mp4",
                              Take(2.0, k).reading({"-i", srt}).with({"-c:s", "mov_text", "-map", "0", "-map", "1", "-map", "2"})));
  }
  return chapters;
}

/// Why a judged join cannot be made here, recorded for the end of the run; nothing when it can.
std::optional<std::string> missing_judges(const std::string& encoder = "libx264") {
  if (auto missing = missing_tools({FFMPEG, FFPROBE})) return missing;
  if (!have_encoder(encoder)) return record_missing_tool("ffmpeg's " + encoder + " encoder", "ffmpeg");
  return std::nullopt;
}

std::string joined_from(const TempDir& dir, const std::vector<std::string>& chapters) {
  const std::string out = dir.file("joined.mp4");
  const Status status = join_files(chapters, out, nullptr);
  if (!status) throw std::runtime_error("the join failed: " + status.error().describe());
  return out;
}

// ---- The judge on files whose right answer is known ----

class PlayerJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = missing_judges()) GTEST_SKIP() << *missing;
  }
  TempDir dir;
};

// A chapter is its own join: nothing early, late, missing or extra.
TEST_F(PlayerJudge, FindsNothingWrongWithAChapterAsItsOwnJoin) {
  const std::string chapter = record(dir, "a.mp4", Take(1.5, 0));
  for (const Player player : available_players()) {
    SCOPED_TRACE(player_name(player));
    const PlayerVerdict verdict = judge_chapters(player, {chapter}, chapter);
    EXPECT_TRUE(verdict.faults.empty()) << verdict.faults.front();
    ASSERT_EQ(verdict.chapters.size(), 1u);
    EXPECT_EQ(verdict.chapters[0].video_offset, 0.0);
    EXPECT_EQ(verdict.chapters[0].audio_offset, 0.0);
    EXPECT_NEAR(verdict.chapters[0].audio_seconds, 1.5, 0.03);
  }
}

// Two chapters joined by ffmpeg's concat demuxer: one track per kind and one
// edit each, which both players play through. Every frame is where it is due.
// The second chapter's priming, which that join shows, sounds over the first
// one's last moment (overlapping sound is heard once), so FFmpeg plays each
// span as long as the chapter alone; GStreamer, which cuts a file's sound
// short by its priming at its end, cuts the chapter alone but not the joined
// chapter, and the judge says so and nothing else.
TEST_F(PlayerJudge, PassesThePictureOfAJoinThatPlaysThroughWithItsPrimingShown) {
  const std::string a = record(dir, "a.mp4", Take(1.0, 1));
  const std::string b = record(dir, "b.mp4", Take(1.0, 2));
  const std::string list = dir.file("list.txt");
  const std::string text = "file '" + a + "'\nfile '" + b + "'\n";
  write_file(list, Bytes(text.begin(), text.end()));
  const std::string joined = remake(dir, "concat.mp4", {"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"});
  for (const Player player : available_players()) {
    SCOPED_TRACE(player_name(player));
    const PlayerVerdict verdict = judge_chapters(player, {a, b}, joined);
    if (player == Player::Ffmpeg) {
      EXPECT_TRUE(verdict.faults.empty()) << ::testing::PrintToString(verdict.faults);
    } else {
      ASSERT_EQ(verdict.faults.size(), 1u) << ::testing::PrintToString(verdict.faults);
      EXPECT_EQ(verdict.faults[0].find("GStreamer, chapter 2: its span from 1.000 s plays 1.0"), 0u) << verdict.faults[0];
    }
    ASSERT_EQ(verdict.chapters.size(), 2u);
    for (const ChapterMeasure& chapter : verdict.chapters) EXPECT_NEAR(chapter.video_offset.value(), 0.0, 1 / 30.0);
  }
}

// Files that are not the join of the chapters, each with the fault the judge must name.
TEST_F(PlayerJudge, NamesTheChapterAndTheTimesOfWhatIsWrong) {
  const std::string a = record(dir, "a.mp4", Take(1.0, 1));
  const std::string b = record(dir, "b.mp4", Take(1.0, 2));
  struct Case {
    const char* name;
    std::vector<std::string> chapters;
    std::function<std::string()> joined;
    std::vector<std::string> says;  ///< in one fault of each player
  };
  const Case cases[] = {
      {"a chapter left out", {a, b}, [&] { return a; }, {"chapter 2: its first frame, due at 1.000 s, is never shown"}},
      {"the chapters swapped", {a, b}, [&] {
         const std::string out = dir.file("swapped.mp4");
         if (!join_files({b, a}, out, nullptr)) throw std::runtime_error("the join failed");
         return out;
       },
       {"chapter 1: its frame 1 of 30, due at 0.000 s, is not shown there: the joined file shows chapter 2's frame 1"}},
      // An empty edit of 0.2 s before both tracks: everything plays 0.2 s late.
      {"a late start", {b}, [&] { return remake(dir, "late.mp4", {"-itsoffset", "0.2", "-i", b, "-c", "copy"}); },
       {"chapter 1: its first frame is due at 0.000 s, shown at 0.200 s (+200.0 ms"}},
      {"a chapter played twice", {a}, [&] { return joined_from(dir, {a, a}); },
       {"after the chapters' 30 frames the joined file shows more: chapter 1's frame 1 at 1.000 s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string joined = c.joined();
    for (const Player player : available_players()) {
      SCOPED_TRACE(player_name(player));
      const PlayerVerdict verdict = judge_chapters(player, c.chapters, joined);
      for (const std::string& says : c.says) {
        const std::string named = std::string(player_name(player)) + ", " + says;
        EXPECT_NE(std::find_if(verdict.faults.begin(), verdict.faults.end(),
                               [&](const std::string& f) { return f.find(named) != std::string::npos; }),
                  verdict.faults.end())
            << "no fault says \"" << named << "\"; the faults:\n"
            << ::testing::PrintToString(verdict.faults);
      }
    }
  }
}

// GStreamer's qtdemux does not know compact sample sizes: the judge fails
// with its words instead of finding an empty timeline.
TEST_F(PlayerJudge, AFileAPlayerCannotPlayFailsWithThePlayersMessage) {
  if (!have_gstreamer()) GTEST_SKIP() << record_missing_gstreamer();
  const std::string compact = with_compact_sizes(dir, record(dir, "a.mp4", Take(1.0, 0)), "compact.mp4");
  try {
    presented_timeline(compact, Player::Gstreamer);
    FAIL() << "GStreamer played a file with compact sample sizes";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("unknown QuickTime node type stz2"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("no playable streams"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(presented_timeline(compact, Player::Ffmpeg).video.empty());
}

// ---- Joins of chapters that differ ----

/// The chapters of a case: what is joined, and what players are shown as the
/// chapters (the same files, unless a player cannot play one of them as it is).
struct Chapters {
  std::vector<std::string> joined;
  std::vector<std::string> as_played;
};

struct JoinCase {
  const char* name;
  std::function<Chapters(const TempDir&)> chapters;
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

Chapters same(std::vector<std::string> chapters) { return {chapters, chapters}; }

class JoinedChapters : public ::testing::TestWithParam<JoinCase> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_judges()) GTEST_SKIP() << *missing;
  }
  TempDir dir;
};

TEST_P(JoinedChapters, PlayLikeTheChaptersInARow) {
  const Chapters chapters = GetParam().chapters(dir);
  const std::string joined = joined_from(dir, chapters.joined);
  expect_plays_like_chapters(chapters.as_played, joined);
}

INSTANTIATE_TEST_SUITE_P(
    Players, JoinedChapters,
    ::testing::Values(
        // The sound track first in the second chapter.
        JoinCase{"TracksInTheOtherOrder",
                 [](const TempDir& dir) {
                   return same({record(dir, "a.mp4", Take(1.5, 0)),
                                record(dir, "b.mp4", Take(1.0, 1).with({"-map", "1:a", "-map", "0:v"}))});
                 }},
        // A chapter without sound between two with: the sound waits it out.
        JoinCase{"MissingAudioInTheMiddle",
                 [](const TempDir& dir) {
                   return same({record(dir, "a.mp4", Take(1.5, 0)),
                                record(dir, "b.mp4", Take(2.0, 1).with({"-an"})),
                                record(dir, "c.mp4", Take(1.0, 2))});
                 }},
        // Cut with -ss -c copy: the chapter's edits hide what comes before the cut.
        // Recorded one by one, each with the AAC encoder's priming hidden by its edit.
        JoinCase{"PrimingInEveryChapter",
                 [](const TempDir& dir) {
                   return same({record(dir, "a.mp4", Take(1.0, 0)), record(dir, "b.mp4", Take(1.5, 1)),
                                record(dir, "c.mp4", Take(1.0, 2))});
                 }},
        // 15360 then 90000 ticks a second.
        JoinCase{"OtherVideoTimescale",
                 [](const TempDir& dir) {
                   return same({record(dir, "a.mp4", Take(1.5, 0)),
                                record(dir, "b.mp4", Take(1.0, 1).with({"-video_track_timescale", "90000"}))});
                 }},
        // Sound recorded at 44.1 kHz, then at 48 kHz.
        JoinCase{"OtherSampleRate",
                 [](const TempDir& dir) {
                   return same({record(dir, "a.mp4", Take(2.0, 0).rate_of(44100)),
                                record(dir, "b.mp4", Take(2.0, 1))});
                 }},
        JoinCase{"OtherResolution",
                 [](const TempDir& dir) {
                   return same({record(dir, "a.mp4", Take(1.0, 0)), record(dir, "b.mp4", Take(1.0, 1).size_of("320x240"))});
                 }},
        JoinCase{"BaselineThenHighProfile",
                 [](const TempDir& dir) {
                   return same({record(dir, "a.mp4", Take(1.0, 0).profile_of("baseline")),
                                record(dir, "b.mp4", Take(1.0, 1).profile_of("high"))});
                 }},
        // One frame, and a little sound, between two chapters.
        JoinCase{"OneFrameChapterBetweenTwo",
                 [](const TempDir& dir) {
                   return same({record(dir, "a.mp4", Take(1.0, 0)), record(dir, "b.mp4", Take(0.03, 1)),
                                record(dir, "c.mp4", Take(1.0, 2))});
                 }},
        JoinCase{"ThreeCopiesOfOneClip",
                 [](const TempDir& dir) {
                   const std::string clip = record(dir, "a.mp4", Take(2.0, 0));
                   return same({clip, clip, clip});
                 }},
        JoinCase{"ThirtyShortChapters",
                 [](const TempDir& dir) {
                   std::vector<std::string> chapters;
                   for (int k = 0; k < 30; ++k) {
                     chapters.push_back(record(dir, "c" + std::to_string(k) + ".mp4", Take(0.3, k)));
                   }
                   return same(chapters);
                 }},
        JoinCase{"SubtitlesThatStartLateAndLeaveGaps",
                 [](const TempDir& dir) { return same(subtitled_chapters(dir)); }},
        JoinCase{"KarmaWithItself",
                 [](const TempDir&) { return same({DATA_DIR + "/karma.mp4", DATA_DIR + "/karma.mp4"}); }},
        JoinCase{"MaxHeroModeWithItself",
                 [](const TempDir&) {
                   return same({DATA_DIR + "/max-heromode.mp4", DATA_DIR + "/max-heromode.mp4"});
                 }},
        // A later chapter lists its sample sizes compactly. GStreamer cannot
        // play that chapter alone; what it must play in the join is the same
        // chapter with its sizes listed plainly.
        JoinCase{"CompactSampleSizesInALaterChapter",
                 [](const TempDir& dir) {
                   const std::string a = record(dir, "a.mp4", Take(1.5, 0));
                   const std::string b = record(dir, "b.mp4", Take(1.0, 1));
                   return Chapters{{a, with_compact_sizes(dir, b, "b-compact.mp4")}, {a, b}};
                 }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- The seams in the sample table ----

/// Where a file presents each sample of its first track in `format`, by its
/// sample table and its edits (an empty edit, then one that plays media at
/// normal speed, as every file here has): start and length, in seconds.
struct Presented {
  double start = 0;
  double seconds = 0;
};

std::vector<Presented> presented_samples(const Movie& movie, const std::string& format, double* tick = nullptr) {
  for (const TrackSamples& track : movie.tracks) {
    if (track.format != format) continue;
    double delay = 0;
    std::int64_t media_time = 0;
    for (const TrackSamples::Edit& edit : track.edits) {
      if (edit.media_time != -1) {
        media_time = edit.media_time;
        break;
      }
      delay += static_cast<double>(edit.duration) / movie.timescale;
    }
    const double rate = track.mdhd_timescale;
    if (tick) *tick = 1 / rate;
    std::vector<Presented> presented;
    for (std::size_t k = 0; k < track.samples.size(); ++k) {
      const Sample& sample = track.samples[k];
      const std::uint64_t next = k + 1 < track.samples.size() ? track.samples[k + 1].decode_time : track.stts_duration;
      presented.push_back({delay + (static_cast<double>(sample.decode_time) +
                                    static_cast<double>(sample.composition_offset - media_time)) / rate,
                           static_cast<double>(next - sample.decode_time) / rate});
    }
    return presented;
  }
  return {};
}

/// Every sample a chapter shows is shown in the join at the chapter's start
/// (the chapters before it laid end to end) plus its time alone, within
/// `within` seconds; a sample the chapter hides lasts at most a tick, or
/// `hidden_may_last` seconds where that is more.
void expect_samples_where_the_chapters_show_them(const std::vector<std::string>& chapters, const std::string& joined,
                                                 const std::string& format, double within, double hidden_may_last) {
  double tick = 0;
  const std::vector<Presented> shown = presented_samples(inspect_movie(read_file(joined)), format, &tick);
  double due = 0;
  std::size_t at = 0;
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    const Movie alone = inspect_movie(read_file(chapters[c]));
    const std::vector<Presented> own = presented_samples(alone, format);
    ASSERT_FALSE(own.empty()) << "chapter " << c + 1 << " has no " << format << " track";
    for (std::size_t k = 0; k < own.size(); ++k, ++at) {
      ASSERT_LT(at, shown.size()) << "the join has fewer " << format << " samples than its chapters";
      if (own[k].start + own[k].seconds > 1e-9) {
        EXPECT_NEAR(shown[at].start, due + own[k].start, within)
            << format << " sample " << k + 1 << " of chapter " << c + 1 << ", at " << own[k].start << " s alone";
      } else if (shown[at].start + shown[at].seconds > 1e-9) {  // the join's own edit hides the first chapter's
        EXPECT_LE(shown[at].seconds, std::max(tick * 1.001, hidden_may_last))
            << format << " sample " << k + 1 << " of chapter " << c + 1 << " is hidden alone and shown in the join";
      }
    }
    due += static_cast<double>(alone.duration) / alone.timescale;
  }
  EXPECT_EQ(at, shown.size());
}

struct TableCase {
  const char* name;
  std::function<std::vector<std::string>(const TempDir&)> chapters;
  std::vector<std::string> formats;
  double within = 0.002;  ///< seconds
  double hidden_may_last = 0;  ///< seconds a sample hidden alone may be shown; else a tick
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class SeamTables : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_judges()) GTEST_SKIP() << *missing;
  }
  TempDir dir;
};

TEST_P(SeamTables, EverySampleWhereItsChapterShowsIt) {
  const std::vector<std::string> chapters = GetParam().chapters(dir);
  const std::string joined = joined_from(dir, chapters);
  for (const std::string& format : GetParam().formats) {
    SCOPED_TRACE(format);
    expect_samples_where_the_chapters_show_them(chapters, joined, format, GetParam().within,
                                                GetParam().hidden_may_last);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seams, SeamTables,
    ::testing::Values(
        // The priming each clip hides takes a tick a frame; nothing of it sounds.
        TableCase{"PhoneClipsHidingMoreThanAFrameOfPriming",
                  [](const TempDir& dir) {
                    return std::vector<std::string>{
                        with_hidden_priming(dir, record(dir, "a.mp4", Take(1.5, 0)), 2112, "a-phone.mp4"),
                        with_hidden_priming(dir, record(dir, "b.mp4", Take(1.0, 1)), 2112, "b-phone.mp4")};
                  },
                  {"avc1", "mp4a"}},
        // Every cue at its chapter's start plus its time: the track waits out
        // the chapter's end after its last cue with its last sample, which lasts nothing alone.
        TableCase{"SubtitlesThatStartLateAndLeaveGaps", subtitled_chapters, {"tx3g", "avc1", "mp4a"}},
        // Sound at 44.1 kHz, then 48 kHz: the chapter, whose sound before it is
        // never shortened, starts up to a frame late. Its priming keeps its
        // frame: squeezed to a tick, its rounded times make FFmpeg's muxer see
        // decoding times run backwards ("non monotonically increasing dts").
        TableCase{"OtherSampleRate",
                  [](const TempDir& dir) {
                    return std::vector<std::string>{record(dir, "a.mp4", Take(2.0, 0).rate_of(44100)),
                                                    record(dir, "b.mp4", Take(2.0, 1))};
                  },
                  {"mp4a"}, 1024 / 44100.0 + 0.002, 1024 / 44100.0 + 0.001}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- A recording cut the way a camera cuts one ----

struct Codec {
  const char* name;
  const char* encoder;
  std::vector<std::string> options;
};
void PrintTo(const Codec& c, std::ostream* os) { *os << c.name; }

class CameraCut : public ::testing::TestWithParam<Codec> {
 protected:
  void SetUp() override {
    if (const auto missing = missing_judges(GetParam().encoder)) GTEST_SKIP() << *missing;
  }
  TempDir dir;
};

/// Every sample of the file's first video or sound track, as the test's own MP4 reader finds them.
std::vector<Bytes> samples_of(const std::string& path, const std::string& kind) {
  for (const TrackSamples& track : inspect_movie(read_file(path)).tracks) {
    const bool video = track.format == "avc1" || track.format == "hvc1";
    if ((kind == "video") != video || (kind == "audio" && track.format != "mp4a")) continue;
    std::vector<Bytes> samples;
    for (const Sample& sample : track.samples) samples.push_back(sample.data);
    return samples;
  }
  return {};
}

// Six seconds recorded at once, 30 fps with a key frame every second, split
// without re-encoding into two-second parts that each start at zero (ffmpeg's
// segment muxer, as a camera cuts its chapters). Joined, the parts must be
// the recording again: the same packets, and in both players the same frames
// at the same times and the same sound (the whole moved by as much as the
// first part starts later than the recording).
TEST_P(CameraCut, JoinedPartsPlayLikeTheRecording) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i",
                                   "anoisesrc=color=pink:amplitude=0.2:seed=7:sample_rate=48000", "-t", "6", "-c:v", GetParam().encoder};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  args.insert(args.end(), {"-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
  const std::string recording = dir.file("recording.mp4");
  record_once(args, recording);
  run_ffmpeg({"-i", recording, "-c", "copy", "-map", "0", "-f", "segment", "-segment_time", "2", "-reset_timestamps",
              "1", dir.file("part%d.mp4")});
  std::vector<std::string> parts;
  for (int k = 0; fs::exists(dir.file("part" + std::to_string(k) + ".mp4")); ++k) {
    parts.push_back(dir.file("part" + std::to_string(k) + ".mp4"));
  }
  ASSERT_EQ(parts.size(), 3u);
  const std::string joined = joined_from(dir, parts);

  // The packets, read by the test's own reader: ffprobe's list of a joined
  // file has packets again before a later edit, marked, as a decoder's warm-up.
  for (const std::string kind : {"video", "audio"}) {
    SCOPED_TRACE(kind);
    const auto expected = samples_of(recording, kind);
    const auto joined_samples = samples_of(joined, kind);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(joined_samples.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(joined_samples[k], expected[k]) << "packet " << k;
  }
  // Each track runs on by itself, as recorded: every sample is where the
  // recording has it, moved by as much as the first part moves it.
  for (const std::string format : {GetParam().encoder == std::string("libx264") ? "avc1" : "hvc1", "mp4a"}) {
    SCOPED_TRACE(format);
    const auto expected = presented_samples(inspect_movie(read_file(recording)), format);
    const auto shown = presented_samples(inspect_movie(read_file(joined)), format);
    ASSERT_EQ(shown.size(), expected.size());
    const double moved = shown.front().start - expected.front().start;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      ASSERT_NEAR(shown[k].start - expected[k].start, moved, 0.002) << "sample " << k + 1 << " of " << shown.size();
    }
  }
  expect_plays_like_recording(recording, parts, joined);
}

INSTANTIATE_TEST_SUITE_P(
    Players, CameraCut,
    ::testing::Values(Codec{"H264", "libx264", {"-preset", "veryfast", "-bf", "2"}},
                      // Closed groups of pictures, as cameras write them: a part starts decodable.
                      Codec{"Hevc", "libx265", {"-preset", "veryfast", "-x265-params", "log-level=error:open-gop=0", "-tag:v", "hvc1"}},
                      // Open groups: a part starts with pictures that refer to the part before,
                      // which the part alone hides and the joined recording shows.
                      Codec{"HevcOpenGroups", "libx265", {"-preset", "veryfast", "-x265-params", "log-level=error", "-tag:v", "hvc1"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A later chapter trimmed by its own edit (cut with -ss) keeps that edit, as
// the standard has it, and two players get such a later edit wrong; no file
// satisfies both (see the README). What each presents is pinned here, so
// that a change in the join, or in a player, is seen.
TEST(PlayerLimits, ALaterChapterTrimmedKeepsItsEdit) {
  if (const auto missing = missing_judges()) GTEST_SKIP() << *missing;
  TempDir dir;
  const std::string whole = record(dir, "whole.mp4", Take(2.0, 1));
  const std::vector<std::string> chapters = {record(dir, "a.mp4", Take(1.5, 0)),
                                             remake(dir, "b.mp4", {"-ss", "0.5", "-i", whole, "-c", "copy"})};
  const std::string joined = joined_from(dir, chapters);
  // FFmpeg: every frame once and in order, the sound where it is due, but
  // the pictures of the later edit two frames (its B-frame reorder) late,
  // and the chapter as a whole up to a sound frame later than the first ends.
  const PlayerVerdict ffmpeg = judge_chapters(Player::Ffmpeg, chapters, joined);
  ASSERT_EQ(ffmpeg.chapters.size(), 2u);
  EXPECT_FALSE(ffmpeg.chapters[0].faulty);
  ASSERT_TRUE(ffmpeg.chapters[1].video_offset && ffmpeg.chapters[1].audio_offset);
  EXPECT_NEAR(*ffmpeg.chapters[1].video_offset, 2 / 30.0, 1024 / 48000.0);
  EXPECT_LE(std::fabs(*ffmpeg.chapters[1].audio_offset), 1024 / 48000.0 + 0.002);
  if (!have_gstreamer()) GTEST_SKIP() << record_missing_gstreamer();
  // GStreamer (1.22) gets the kept edit wrong in its own way (the judge finds
  // the chapter faulty), but it now plays its sound where it is due.
  const PlayerVerdict gstreamer = judge_chapters(Player::Gstreamer, chapters, joined);
  ASSERT_EQ(gstreamer.chapters.size(), 2u);
  EXPECT_FALSE(gstreamer.chapters[0].faulty);
  // Since each track's seam is carried by its own sample table, the kept edit
  // of the sound starts within its movie's duration, and GStreamer plays it.
  ASSERT_TRUE(gstreamer.chapters[1].audio_offset.has_value());
  EXPECT_LE(std::fabs(*gstreamer.chapters[1].audio_offset), 1024 / 48000.0 + 0.002);
}

}  // namespace
}  // namespace reelknit::testing
