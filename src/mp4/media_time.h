// How one chapter's media times become the joined track's. A track whose
// chapters share a timescale, or one that all of theirs divide, is converted
// exactly by a whole factor. A sound track keeps its first chapter's
// timescale, which players take for its sample rate: a chapter recorded at
// another rate has its times rounded, the remainder carried from sample to
// sample, so that no sample starts more than half a tick from its exact time.
#pragma once

#include <cstdint>
#include <limits>

namespace reelknit {

/// The arithmetic of times. Durations are counted unsigned, times that may
/// fall before a media's start (an edit's start less what it hides) signed.
/// A sum, difference or product that does not fit stays at the largest (or
/// least) value instead of wrapping: a seam decided on a wrapped time would be
/// decided wrong. No recording comes near: times past `TIME_LIMIT` are refused
/// as out of range (see `find_times_out_of_range`), so a saturated time never
/// reaches the output.
inline constexpr std::int64_t TIME_MAX = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t TIME_MIN = std::numeric_limits<std::int64_t>::min();
/// 2^62 ticks: at the finest timescale of 32 bits, over thirty years.
inline constexpr std::uint64_t TIME_LIMIT = std::uint64_t{1} << 62;

/// a + b, or the largest value where the sum passes 64 bits.
constexpr std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) {
  return b > ~std::uint64_t{0} - a ? ~std::uint64_t{0} : a + b;
}

/// value × factor, or the largest value where the product passes 64 bits.
std::uint64_t times_saturated(std::uint64_t value, std::uint64_t factor);

/// A duration as a signed time.
constexpr std::int64_t as_time(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(TIME_MAX) ? TIME_MAX : static_cast<std::int64_t>(value);
}

/// A signed time that is no less than 0, as a duration.
constexpr std::uint64_t as_duration(std::int64_t time) { return time < 0 ? 0 : static_cast<std::uint64_t>(time); }

constexpr std::int64_t time_sum(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > TIME_MAX - b) return TIME_MAX;
  if (b < 0 && a < TIME_MIN - b) return TIME_MIN;
  return a + b;
}

constexpr std::int64_t time_difference(std::int64_t a, std::int64_t b) {
  if (b < 0 && a > TIME_MAX + b) return TIME_MAX;
  if (b > 0 && a < TIME_MIN + b) return TIME_MIN;
  return a - b;
}

constexpr std::int64_t time_product(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  const bool negative = (a < 0) != (b < 0);
  const std::uint64_t magnitude_a = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
  const std::uint64_t magnitude_b = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
  const std::uint64_t largest = static_cast<std::uint64_t>(TIME_MAX) + (negative ? 1 : 0);
  if (magnitude_a > largest / magnitude_b) return negative ? TIME_MIN : TIME_MAX;
  const std::uint64_t product = magnitude_a * magnitude_b;
  if (!negative) return static_cast<std::int64_t>(product);
  return product == largest ? TIME_MIN : -static_cast<std::int64_t>(product);
}

/// round(value × to ÷ from), exact in integers; saturates where it passes 64 bits.
std::uint64_t scale_rounded(std::uint64_t value, std::uint32_t from, std::uint32_t to);

class MediaTimeScale {
 public:
  /// Times are kept as they are.
  MediaTimeScale() = default;
  /// Times are multiplied by `factor`.
  static MediaTimeScale exact(std::uint64_t factor) { return MediaTimeScale(factor, 1, 1); }
  /// Times counted in `from` become times counted in `to`, rounded.
  static MediaTimeScale rounded(std::uint32_t from, std::uint32_t to) { return MediaTimeScale(1, from, to); }

  bool is_exact() const { return from_ == to_; }

  /// A time counted from the chapter's media start: an edit's media time, a duration.
  std::uint64_t time(std::uint64_t value) const;

  /// A composition offset (signed in a version-1 table).
  std::int64_t offset(std::int64_t value) const;

  /// The duration of the chapter's next sample, given its own: where its end
  /// falls, rounded, less where its start fell. Samples are taken in decode order.
  std::uint64_t next_delta(std::uint32_t delta);

 private:
  MediaTimeScale(std::uint64_t factor, std::uint32_t from, std::uint32_t to) : factor_(factor), from_(from), to_(to) {}

  std::uint64_t factor_ = 1;
  std::uint32_t from_ = 1;
  std::uint32_t to_ = 1;
  std::uint64_t source_elapsed_ = 0;  ///< the chapter's samples so far, in its own ticks
  std::uint64_t emitted_ = 0;         ///< the same samples, in the joined track's ticks
};

}  // namespace reelknit
