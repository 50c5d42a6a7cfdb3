/*
 * Picks the next or previous place in a list of paths and hands out the item there only if stat()
 * succeeds and the path has a media kind. position_, history_ and bag_ all hold indices into
 * items_, so replacing the list means adjusting all three. A position equal to the item count
 * stands for nothing shown. advance() draws a random number, then goes in order or through the
 * bag, while step_back() takes places off the history.
 */
#include "engine/core/rotation_engine.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

RotationInterval RotationInterval::from_ms(std::uint64_t ms) {
  // 1500 ms gives 1 second and 500,000,000 nanoseconds; the remainder is below 1000, so the
  // product fits 32 bits.
  return {.secs = ms / 1000, .nanos = static_cast<std::uint32_t>(ms % 1000 * 1'000'000)};
}

namespace rotation {

std::uint64_t seed(std::optional<WallTime> now, std::uint64_t pid) {
  const std::uint64_t clock =
      now ? now->secs * 1'000'000'000u + now->nanos : std::uint64_t{0x9E3779B97F4A7C14};
  // The low bit is forced on because a zero state would make the generator return zero forever.
  return (clock ^ (pid << 32)) | 1;
}

std::uint64_t system_seed() {
  timespec ts{};
  std::optional<WallTime> now;
  if (clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0)
    now = WallTime{static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
  return seed(now, static_cast<std::uint64_t>(getpid()));
}

}  // namespace rotation

RotationEngine::RotationEngine(std::vector<std::string> items, RotationInterval interval)
    : RotationEngine(std::move(items), interval, rotation::system_seed()) {}

// position_ is set from the member items_, not the moved-from parameter, which relies on items_
// being declared before it.
RotationEngine::RotationEngine(std::vector<std::string> items, RotationInterval interval,
                               std::uint64_t seed)
    : items_(std::move(items)),
      interval_(interval),
      position_(items_.size()),
      rng_state_(seed | 1) {}

// One xorshift step whose multiplied value is kept as the state (and handed out).
std::uint64_t RotationEngine::next_random() {
  std::uint64_t x = rng_state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  // The shift steps and the multiplication by an odd number are each reversible modulo 2^64, so a
  // nonzero state never becomes zero.
  x *= 0x2545F4914F6CDD1Du;
  rng_state_ = x;
  return x;
}

void RotationEngine::remember(std::size_t shown) {
  history_.push_back(shown);
  if (history_.size() > kHistoryLimit) history_.erase(history_.begin());
}

std::optional<WallpaperItem> RotationEngine::advance() {
  // Drawn before the branches, so an empty list or in-order mode uses up a random number just as
  // shuffle does.
  const std::uint64_t r = next_random();
  if (items_.empty()) return std::nullopt;
  return shuffle_ ? advance_shuffled(r) : advance_in_order();
}

std::optional<WallpaperItem> RotationEngine::advance_in_order() {
  const std::size_t n = items_.size();
  const std::size_t p = position_;
  const std::size_t first = p + 1 < n ? p + 1 : 0;  // also 0 while nothing is shown
  // The current item is tried last, so it repeats only when nothing else can be shown.
  for (std::size_t k = 0; k < n; ++k) {
    // With 3 items and position 1 the order tried is 2, 0, 1; with nothing shown it is 0, 1, 2.
    const std::size_t d = (first + k) % n;
    auto item = renderable_item(d);
    if (!item) continue;
    if (d != p && p < n) remember(p);
    position_ = d;
    return item;
  }
  return std::nullopt;
}

std::optional<WallpaperItem> RotationEngine::advance_shuffled(std::uint64_t r) {
  if (bag_.empty()) refill_bag();
  // One random value serves every draw of the call; a position that cannot be shown leaves the
  // cycle.
  while (!bag_.empty()) {
    // With r = 13 and five entries the index is 3; if that item cannot be shown, four entries
    // remain and the next index is 1.
    const auto j = static_cast<std::ptrdiff_t>(r % bag_.size());
    const std::size_t d = bag_[static_cast<std::size_t>(j)];
    bag_.erase(bag_.begin() + j);
    auto item = renderable_item(d);
    if (!item) continue;
    if (position_ < items_.size()) remember(position_);
    position_ = d;
    return item;
  }
  return std::nullopt;
}

// The place being left is not recorded, so repeated calls go further back instead of swapping
// between two items.
std::optional<WallpaperItem> RotationEngine::step_back() {
  while (!history_.empty()) {
    const std::size_t a = history_.back();
    history_.pop_back();
    if (auto item = renderable_item(a)) {
      position_ = a;
      return item;
    }
  }
  return std::nullopt;
}

void RotationEngine::set_shuffle(bool on) {
  if (on && !shuffle_) refill_bag();
  shuffle_ = on;
}

void RotationEngine::refill_bag() {
  const std::size_t n = items_.size();
  bag_.clear();
  // While nothing is shown position_ equals n, so no index is left out.
  for (std::size_t i = 0; i < n; ++i)
    if (n < 2 || i != position_) bag_.push_back(i);
}

std::optional<WallpaperItem> RotationEngine::renderable_item(std::size_t i) const {
  if (i >= items_.size()) return std::nullopt;
  const std::string& path = items_[i];
  // stat() would stop at an embedded NUL and look at a different file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto kind = rotation::infer_kind(path);
  if (!kind) return std::nullopt;
  return WallpaperItem{.path = path, .kind = *kind};
}

void RotationEngine::retheme(std::vector<std::string> items) {
  // Taken before the list is replaced: going from 3 to 5 items, a position of 3 would otherwise
  // change from nothing shown to the fourth item.
  const std::size_t old_n = items_.size();
  items_ = std::move(items);
  const std::size_t n = items_.size();
  // "Nothing shown" stays so even when the new list is longer than the old one.
  if (position_ >= n || position_ == old_n) position_ = n;
  const auto beyond = [n](std::size_t i) { return i >= n; };
  std::erase_if(history_, beyond);
  // Places added by a longer list enter the bag only at the next refill.
  std::erase_if(bag_, beyond);
}

void RotationEngine::follow(const std::string& path) {
  const auto it = std::find(items_.begin(), items_.end(), path);
  if (it == items_.end()) return;
  const auto found = static_cast<std::size_t>(it - items_.begin());
  if (found == position_) return;
  if (position_ < items_.size()) remember(position_);
  position_ = found;
}
