/*
 * Adds media times as integer fractions and reads or replaces the timing of sample buffers. `add`
 * brings both operands to one timescale through `rescale`, and a mismatch or overflow there comes
 * out as an invalid time, not a wrapped value.
 */
#include "extension/platform/media.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace ext {

MediaTime MediaTime::make(std::int64_t value, std::int32_t timescale) {
  return MediaTime{value, timescale, kValid, 0};
}

double MediaTime::seconds() const {
  if (!valid()) return std::nan("");
  return static_cast<double>(value) / timescale;
}

namespace {

__extension__ using Wide = __int128;

// `value` in `from` units, expressed in `to` units, rounded half away from zero; none on overflow.
std::optional<std::int64_t> rescale(std::int64_t value, std::int32_t from, std::int32_t to,
                                    bool& rounded) {
  // The product of a 64-bit and a 32-bit number fits in 128 bits, so range needs checking only on
  // the final quotient.
  const Wide scaled = static_cast<Wide>(value) * to;
  Wide q = scaled / from;
  const Wide r = scaled % from;
  if (r != 0) {
    rounded = true;
    // Division truncates toward zero, so a remainder of half or more moves one step outward: 3
    // halves become 2 and -3 halves become -2.
    if (2 * (r < 0 ? -r : r) >= from) q += scaled < 0 ? -1 : 1;
  }
  if (q > std::numeric_limits<std::int64_t>::max() || q < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(q);
}

}  // namespace

MediaTime MediaTime::add(const MediaTime& a, const MediaTime& b) {
  if (!a.valid() || !b.valid() || a.epoch != b.epoch) return invalid();
  const std::int64_t lcm =
      std::lcm(static_cast<std::int64_t>(a.timescale), static_cast<std::int64_t>(b.timescale));
  std::int32_t scale = std::max(a.timescale, b.timescale);
  // The common multiple keeps the sum exact: 1/600 + 1/1000 becomes 5/3000 + 3/3000 = 8/3000. If
  // it exceeds 32 bits, the larger timescale stays and the result may be rounded.
  if (lcm <= std::numeric_limits<std::int32_t>::max()) scale = static_cast<std::int32_t>(lcm);
  bool rounded = false;
  const auto va = rescale(a.value, a.timescale, scale, rounded);
  const auto vb = rescale(b.value, b.timescale, scale, rounded);
  std::int64_t sum = 0;
  if (!va || !vb || __builtin_add_overflow(*va, *vb, &sum)) return invalid();
  MediaTime out = make(sum, scale);
  out.epoch = a.epoch;
  // Rounding is inherited, so a later exact addition doesn't hide it.
  if (rounded || ((a.flags | b.flags) & kHasBeenRounded) != 0) out.flags |= kHasBeenRounded;
  return out;
}

MediaTime SampleBuffer::duration() const {
  return timing.empty() ? MediaTime::invalid() : timing.front().duration;
}

MediaTime SampleBuffer::pts() const {
  return timing.empty() ? MediaTime::invalid() : timing.front().pts;
}

std::shared_ptr<SampleBuffer> SampleBuffer::copy_with_new_timing(const SampleBuffer& sample,
                                                                 std::vector<SampleTiming> timing) {
  if (sample.refuses_copies) return nullptr;
  auto copy = std::make_shared<SampleBuffer>(sample);
  copy->timing = std::move(timing);
  return copy;
}

}  // namespace ext
