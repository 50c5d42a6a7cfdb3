/*
 * Chooses which playlist item goes to which screen at a given moment. A tick walks the active
 * playlists in store order, gets the pool each one plays now, and lets it claim its target
 * screens. Each pair of playlist and screen keeps an entry between ticks, with its rotation
 * engine, due time and pool fingerprint; the tick creates it, replaces it when the pool changed,
 * or advances it when due. Every tick ends by pruning entries whose pair is no longer wanted, even
 * when playback is paused.
 */
#include "engine/session/smart_scheduler.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "common/fs/paths.h"
#include "engine/protocol/playlists.h"

namespace {

// Every connected screen for an empty display list, else the listed ones that are connected, in
// the list's order.
std::vector<ScreenId> targets(const SmartPlaylist& playlist, const std::vector<ScreenId>& screens) {
  if (playlist.displays.empty()) return screens;
  std::vector<ScreenId> out;
  // A display listed twice comes out twice; the claim in tick and the set in prune absorb the
  // repeat.
  for (const ScreenId& display : playlist.displays)
    if (std::find(screens.begin(), screens.end(), display) != screens.end()) out.push_back(display);
  return out;
}

// FNV-1a over each path's length and bytes, so that the split between paths counts too.
std::uint64_t fingerprint(const std::vector<WallpaperItem>& pool) {
  std::uint64_t hash = 0xcbf29ce484222325;
  const auto mix = [&](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3;
  };
  for (const WallpaperItem& item : pool) {
    // The length goes in as eight bytes, lowest first: 300 gives 44, 1 and six zeros. Without it
    // the pools "ab", "c" and "a", "bc" would hash alike.
    for (int shift = 0; shift < 64; shift += 8)
      mix(static_cast<unsigned char>(item.path.size() >> shift));
    for (const char c : item.path) mix(static_cast<unsigned char>(c));
  }
  return hash;
}

RotationEngine engine_for(const std::vector<WallpaperItem>& pool, std::uint32_t interval_min) {
  std::vector<std::string> paths;
  paths.reserve(pool.size());
  for (const WallpaperItem& item : pool) paths.push_back(item.path);
  // Widened before the multiplication, because 100,000,000 minutes are 6,000,000,000 seconds, more
  // than 32 bits hold.
  return RotationEngine(std::move(paths), RotationInterval{std::uint64_t{interval_min} * 60, 0});
}

WallClockTime due_after(WallClockTime now, std::uint32_t interval_min) {
  return saturating_add_secs(now, std::uint64_t{interval_min} * 60);
}

// A new pair. When its screen already shows an item of the pool, the pair starts there and that
// item stays a full interval; otherwise the pair is due at once.
SchedulerEntry new_entry(const SmartPlaylist& playlist, const std::vector<WallpaperItem>& pool,
                         std::uint64_t print, const ScreenId& screen, const TickContext& context) {
  SchedulerEntry entry{engine_for(pool, playlist.interval_min), SmartScheduler::kAtOnce, print};
  const auto shown = context.current_items.find(screen);
  if (shown == context.current_items.end()) return entry;
  const auto same = std::find_if(pool.begin(), pool.end(), [&](const WallpaperItem& item) {
    return paths::same_path(item.path, shown->second.path);
  });
  if (same == pool.end()) return entry;
  // Follows the pool's own spelling of the path, the one the engine was built from, not the
  // screen's.
  entry.engine.follow(same->path);
  entry.next_due = due_after(context.now, playlist.interval_min);
  return entry;
}

}  // namespace

std::vector<SmartChoice> SmartScheduler::tick(const SmartStore& store, const TickContext& context) {
  std::vector<SmartChoice> choices;
  if (context.scene_owns_wallpaper || context.paused) {
    prune(store.playlists, context.screens);
    return choices;
  }
  const RuleContext rules =
      protocol::rule_context(context.now, context.utc_offset_minutes, store.windows,
                             context.focus_active, context.weather);
  std::set<ScreenId> claimed;
  for (const SmartPlaylist& playlist : store.playlists) {
    if (!playlist.active) continue;
    const std::vector<WallpaperItem>* pool = protocol::playing_pool(playlist, rules);
    // Skipped before claiming, so a later playlist can take these screens; the entries stay for
    // when the rule holds again.
    if (pool == nullptr || pool->empty()) continue;
    const std::uint64_t print = fingerprint(*pool);
    for (const ScreenId& screen : targets(playlist, context.screens)) {
      // Claimed before the due check: a playlist that is waiting still keeps later ones off the
      // screen, and their entries there stay untouched.
      if (!claimed.insert(screen).second) continue;
      const auto key = std::make_pair(playlist.id, screen);
      auto found = entries_.find(key);
      if (found == entries_.end()) {
        found = entries_.emplace(key, new_entry(playlist, *pool, print, screen, context)).first;
      } else if (found->second.fingerprint != print) {
        // Another day part or slot, or edited items: the new pool starts at its first item.
        found->second = {engine_for(*pool, playlist.interval_min), kAtOnce, print};
      }
      SchedulerEntry& entry = found->second;
      if (context.now < entry.next_due) continue;
      if (auto item = entry.engine.advance())
        choices.push_back({playlist.id, screen, std::move(*item)});
      // Counted from now, not from the old due time: due at 10:00 with 30 minutes but ticked at
      // 10:20, the pair is next due at 10:50. It moves on even when the engine gave no item.
      entry.next_due = due_after(context.now, playlist.interval_min);
    }
  }
  prune(store.playlists, context.screens);
  return choices;
}

void SmartScheduler::prune(const std::vector<SmartPlaylist>& playlists,
                           const std::vector<ScreenId>& screens) {
  std::set<std::pair<std::string, ScreenId>> kept;
  for (const SmartPlaylist& playlist : playlists)
    if (playlist.active)
      for (ScreenId& screen : targets(playlist, screens))
        kept.emplace(playlist.id, std::move(screen));
  // A disconnected screen loses its entry here, so on its return it starts as a new pair.
  std::erase_if(entries_, [&](const auto& pair) { return kept.count(pair.first) == 0; });
}

// Null for an unknown pair. The pointer stays valid until that entry is erased, as map nodes do
// not move.
const SchedulerEntry* SmartScheduler::entry(const std::string& playlist_id,
                                            const ScreenId& screen) const {
  const auto found = entries_.find({playlist_id, screen});
  return found == entries_.end() ? nullptr : &found->second;
}
