#pragma once
// The per-screen rotation engine: which item of a rotation a screen shows next, in order or from a
// shuffle bag, skipping files that are gone or have no media kind, with a short history for
// "previous".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/media.h"

// Time between two automatic changes. Whole seconds are kept apart from the nanoseconds because a
// 64-bit millisecond interval does not fit a 64-bit nanosecond count.
struct RotationInterval {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  bool operator==(const RotationInterval&) const = default;

  static RotationInterval from_ms(std::uint64_t ms);
};

namespace rotation {

// A wall-clock reading at or after 1970-01-01 00:00:00 UTC.
struct WallTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};

// The generator's starting state: the clock in nanoseconds (wrapping; a fixed constant when the
// clock reads before 1970, given as none) XOR the process id shifted into the high half, made odd.
std::uint64_t seed(std::optional<WallTime> now, std::uint64_t pid);

// `seed` from the system's wall clock and this process's id.
std::uint64_t system_seed();

}  // namespace rotation

class RotationEngine {
 public:
  static constexpr std::size_t kHistoryLimit = 20;

  // Nothing shown yet, shuffle off, seeded from the clock and the process id.
  RotationEngine(std::vector<std::string> items, RotationInterval interval);
  // The same with a given seed (made odd), for reproducible sequences.
  RotationEngine(std::vector<std::string> items, RotationInterval interval, std::uint64_t seed);

  // The next item to show, or none when no item can be shown. Steps the generator on every call.
  std::optional<WallpaperItem> advance();
  // The newest item of the history that can still be shown; entries that cannot are dropped.
  std::optional<WallpaperItem> step_back();
  // Switching on from off starts a new shuffle cycle; switching off keeps the bag.
  void set_shuffle(bool on);
  // A new shuffle cycle: every position but the current one (unless it is the only one).
  void refill_bag();
  // The item at `i` when its file exists and its name has a media kind (derived again from the
  // path).
  std::optional<WallpaperItem> renderable_item(std::size_t i) const;
  // Replaces the items by the same rotation's other appearance, keeping the place.
  void retheme(std::vector<std::string> items);
  // The screen now shows `path` from elsewhere: the position moves to its first item with exactly
  // that path, the old position (when one was shown) going on the history. Nothing happens when
  // no item has that path or it is the position already.
  void follow(const std::string& path);

  const std::vector<std::string>& items() const { return items_; }
  std::size_t position() const { return position_; }  // == item count while nothing is shown
  RotationInterval interval() const { return interval_; }
  bool shuffle() const { return shuffle_; }
  const std::vector<std::size_t>& history() const { return history_; }  // oldest first
  const std::vector<std::size_t>& bag() const { return bag_; }

 private:
  std::uint64_t next_random();
  void remember(std::size_t shown);
  std::optional<WallpaperItem> advance_in_order();
  std::optional<WallpaperItem> advance_shuffled(std::uint64_t r);

  std::vector<std::string> items_;
  std::vector<std::size_t> history_;
  std::vector<std::size_t> bag_;
  RotationInterval interval_;
  std::size_t position_;
  std::uint64_t rng_state_;
  bool shuffle_ = false;
};
