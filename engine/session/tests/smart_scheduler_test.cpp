/*
 * Drives SmartScheduler::tick with a clock, playlists and context set by hand, and compares the
 * wallpapers it chooses. The scheduler keeps an entry for each pair of playlist and screen with
 * the time its next change is due, and these entries live on between ticks, so the order and times
 * of the ticks in a test matter. Assigning an empty scheduler starts over. The media files are
 * empty but do exist, because an item whose file is missing is not chosen.
 */
#include "engine/session/smart_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/tests/temp_dir.h"

namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kNoon = 1'704'110'400;  // 2024-01-01 12:00:00 UTC

// The nanoseconds let a test place a tick just before a due time and then exactly on it.
WallClockTime at(std::int64_t unix_secs, std::int64_t nanos = 0) {
  return WallClockTime(seconds(unix_secs) + nanoseconds(nanos));
}

class SmartSchedulerTest : public ::testing::Test {
 protected:
  SmartSchedulerTest() {
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "m.mp4", "n.mp4"})
      write_file(media / name, "");
  }

  WallpaperItem item(std::string_view name) const { return {media / name, MediaKind::Video}; }
  std::vector<WallpaperItem> items(std::initializer_list<std::string_view> names) const {
    std::vector<WallpaperItem> out;
    for (const auto name : names) out.push_back(item(name));
    return out;
  }

  // Active from the start. With the default interval of 1 a choice is due again 60 s later, and
  // empty `displays` stand for every connected screen.
  SmartPlaylist playlist(std::string id, std::vector<WallpaperItem> pool,
                         std::vector<ScreenId> displays = {}, std::uint32_t interval_min = 1) {
    SmartPlaylist p;
    p.id = std::move(id);
    p.name = p.id;
    p.items = std::move(pool);
    p.displays = std::move(displays);
    p.active = true;
    p.interval_min = interval_min;
    return p;
  }

  // One tick at `now`, the choices as (playlist, screen, file name).
  std::vector<std::string> tick_at(WallClockTime now) {
    // Only the time is replaced; the rest of the context stays as the test last set it.
    context.now = now;
    std::vector<std::string> out;
    for (const SmartChoice& c : scheduler.tick(store, context))
      out.push_back(c.playlist_id + " " + c.screen + " " +
                    c.item.path.substr(c.item.path.rfind('/') + 1));
    return out;
  }

  using Lines = std::vector<std::string>;

  TempDir media;
  SmartStore store;
  TickContext context{{"1", "2"}, 0,     at(kNoon), {},
                      false,      false, false,     {WeatherReading::Disabled{}}};
  SmartScheduler scheduler;
};

TEST_F(SmartSchedulerTest, TheFirstActivePlaylistClaimsEachScreen) {
  // Neither playlist names displays, so both want both screens and their order in the store
  // decides.
  store.playlists = {playlist("first", items({"a.mp4", "b.mp4"})),
                     playlist("second", items({"c.mp4"}))};
  EXPECT_EQ(tick_at(at(kNoon)), (Lines{"first 1 a.mp4", "first 2 a.mp4"}));
  // Not due: "first" still owns both screens.
  EXPECT_EQ(tick_at(at(kNoon + 30)), Lines{});
  // The playlist that lost gets no entry, so it begins at its first item when the screens become
  // free.
  EXPECT_EQ(scheduler.entry("second", "1"), nullptr);

  store.playlists[0].active = false;
  // Only 31 s have passed, but the pairs of "second" are new and do not wait for the interval of
  // "first".
  EXPECT_EQ(tick_at(at(kNoon + 31)), (Lines{"second 1 c.mp4", "second 2 c.mp4"}));
  EXPECT_EQ(scheduler.entry("first", "1"), nullptr);  // pruned

  // An empty pool claims nothing; displays that are not connected are ignored, order kept.
  store.playlists = {playlist("empty", {}), playlist("listed", items({"m.mp4"}), {"9", "2", "1"})};
  EXPECT_EQ(tick_at(at(kNoon + 32)), (Lines{"listed 2 m.mp4", "listed 1 m.mp4"}));
  store.playlists = {playlist("gone", items({"m.mp4"}), {"9"})};
  EXPECT_EQ(tick_at(at(kNoon + 33)), Lines{});
  // Screen 9 is not connected, so no pair is left and the entries of "listed" are pruned.
  EXPECT_EQ(scheduler.size(), 0u);
}

TEST_F(SmartSchedulerTest, AScreenShowingAPoolItemKeepsItForAFullInterval) {
  store.playlists = {playlist("p", items({"a.mp4", "b.mp4", "c.mp4"}))};
  // Screen 1 shows b under another spelling of its path; screen 2 something else.
  context.current_items = {{"1", {media.path() + "//b.mp4", MediaKind::Video}},
                           {"2", item("n.mp4")}};
  // Screen 1 already shows an item of the pool, so it gets an entry but no choice. What screen 2
  // shows is not in the pool, so it starts at a.
  EXPECT_EQ(tick_at(at(kNoon, 500)), (Lines{"p 2 a.mp4"}));
  EXPECT_EQ(scheduler.entry("p", "1")->next_due, at(kNoon + 60, 500));
  EXPECT_EQ(tick_at(at(kNoon + 59)), Lines{});
  // The due time compares to the nanosecond.
  EXPECT_EQ(tick_at(at(kNoon + 60, 499)), Lines{});
  // Each screen goes on from its own place, screen 1 from b to c and screen 2 from a to b. One
  // interval later screen 1 has passed the end of the pool and wraps to a.
  EXPECT_EQ(tick_at(at(kNoon + 60, 500)), (Lines{"p 1 c.mp4", "p 2 b.mp4"}));
  EXPECT_EQ(tick_at(at(kNoon + 120, 500)), (Lines{"p 1 a.mp4", "p 2 c.mp4"}));
}

TEST_F(SmartSchedulerTest, AChangedPoolStartsOverAtItsFirstItem) {
  SmartRule::TimeOfDay day;
  day.morning = items({"a.mp4", "b.mp4"});
  day.afternoon = items({"m.mp4", "n.mp4"});
  // 600 minutes is far longer than the span of this test, so a change seen here comes from the
  // pool and not from a due time.
  SmartPlaylist p = playlist("day", {}, {}, 600);
  p.rule = SmartRule{day};
  store.playlists = {p};
  context.utc_offset_minutes = -1;  // local 11:59 at noon UTC
  EXPECT_EQ(tick_at(at(kNoon)), (Lines{"day 1 a.mp4", "day 2 a.mp4"}));
  EXPECT_EQ(tick_at(at(kNoon + 59)), Lines{});
  // Local noon: the afternoon's list, whatever the interval.
  EXPECT_EQ(tick_at(at(kNoon + 60)), (Lines{"day 1 m.mp4", "day 2 m.mp4"}));

  // Without a UTC offset no time-of-day pool plays, and the playlist keeps its place.
  context.utc_offset_minutes = std::nullopt;
  EXPECT_EQ(tick_at(at(kNoon + 61)), Lines{});
  // Both pairs survive although there is no pool to play from at the moment.
  EXPECT_EQ(scheduler.size(), 2u);
  context.utc_offset_minutes = -1;

  // Equal lists give the same fingerprint: nothing happens at the boundary.
  day.afternoon = day.morning;
  store.playlists[0].rule = SmartRule{day};
  // Without a fresh scheduler the entries from above would still be there, and the morning choice
  // would not be a first one.
  scheduler = {};
  EXPECT_EQ(tick_at(at(kNoon)), (Lines{"day 1 a.mp4", "day 2 a.mp4"}));
  EXPECT_EQ(tick_at(at(kNoon + 60)), Lines{});

  // Edited items change the fingerprint as well.
  store.playlists = {playlist("p", items({"a.mp4", "b.mp4"}), {"1"}, 600)};
  scheduler = {};
  EXPECT_EQ(tick_at(at(kNoon)), (Lines{"p 1 a.mp4"}));
  // The same two items in another order: order counts in the fingerprint, so the list starts over
  // at b after 1 s of a 600-minute interval.
  store.playlists[0].items = items({"b.mp4", "a.mp4"});
  EXPECT_EQ(tick_at(at(kNoon + 1)), (Lines{"p 1 b.mp4"}));
}

TEST_F(SmartSchedulerTest, RulesDecideWhetherAPlaylistPlays) {
  // Each playlist has a screen to itself, so neither can hide the other's result by claiming it
  // first.
  SmartPlaylist rain = playlist("rain", items({"a.mp4"}), {"1"});
  rain.rule = SmartRule{SmartRule::Weather{WeatherCondition::Rain}};
  SmartPlaylist focus = playlist("focus", items({"b.mp4"}), {"2"});
  focus.rule = SmartRule{SmartRule::FocusHours{}};
  store.playlists = {rain, focus};
  struct Case {
    WeatherReading weather;
    bool focus_active;
    Lines chosen;
  };
  // The rain playlist needs a known reading of its own condition; disabled, unavailable or
  // different weather all leave it out.
  const Case cases[] = {
      {{WeatherReading::Disabled{}}, false, {}},
      {{WeatherReading::Unavailable{}}, false, {}},
      {{WeatherReading::Known{WeatherCondition::Snow}}, false, {}},
      {{WeatherReading::Known{WeatherCondition::Rain}}, true, {"rain 1 a.mp4", "focus 2 b.mp4"}},
  };
  std::int64_t t = kNoon;
  for (const auto& c : cases) {
    // Each case starts without entries, so its result depends on the rules and not on a due time
    // left by the case before.
    scheduler = {};
    context.weather = c.weather;
    context.focus_active = c.focus_active;
    EXPECT_EQ(tick_at(at(t += 1)), c.chosen);
  }
}

TEST_F(SmartSchedulerTest, PausesAndSceneWallpapersHoldEveryPair) {
  store.playlists = {playlist("p", items({"a.mp4", "b.mp4"}))};
  EXPECT_EQ(tick_at(at(kNoon)), (Lines{"p 1 a.mp4", "p 2 a.mp4"}));
  const WallClockTime due = scheduler.entry("p", "1")->next_due;

  // A pointer to member runs the same steps for both flags. Each round ends with the flag off and
  // both screens listed again, as it began.
  for (const auto hold : {&TickContext::paused, &TickContext::scene_owns_wallpaper}) {
    context.*hold = true;
    // This is nine minutes past the due time, yet nothing is chosen and the due time does not
    // move, so the change is put off and not skipped.
    EXPECT_EQ(tick_at(at(kNoon + 600)), Lines{});
    EXPECT_EQ(scheduler.entry("p", "1")->next_due, due);
    // Still pruned: an unplugged screen goes.
    context.screens = {"1"};
    EXPECT_EQ(tick_at(at(kNoon + 601)), Lines{});
    EXPECT_EQ(scheduler.entry("p", "2"), nullptr);
    context.screens = {"1", "2"};
    context.*hold = false;
  }
  // Overdue pairs change at the first tick after; the new pair on screen 2 starts afresh.
  EXPECT_EQ(tick_at(at(kNoon + 602)), (Lines{"p 1 b.mp4", "p 2 a.mp4"}));
}

TEST_F(SmartSchedulerTest, DueTimesAdvanceEvenWithoutARenderableItem) {
  store.playlists = {playlist("p", {{media / "missing.mp4", MediaKind::Video}}, {"1"}, 5)};
  EXPECT_EQ(tick_at(at(kNoon)), Lines{});
  // 5 minutes are 300 s. The only file is missing, but the due time still moves on, so the pool is
  // tried again once per interval and not at every tick.
  EXPECT_EQ(scheduler.entry("p", "1")->next_due, at(kNoon + 300));

  // An interval far beyond the clock holds the due time at the clock's last instant.
  store.playlists = {playlist("q", items({"a.mp4"}), {"1"}, 4'294'967'295u)};
  // 4294967295 minutes, the largest 32-bit value, are more than 8,000 years. A sum that wrapped
  // would put the due time in the past and make the pair due at every tick.
  EXPECT_EQ(tick_at(at(kNoon)), (Lines{"q 1 a.mp4"}));
  EXPECT_EQ(scheduler.entry("q", "1")->next_due, WallClockTime::max());
  EXPECT_EQ(tick_at(at(kNoon + 86'400)), Lines{});
}

}  // namespace
