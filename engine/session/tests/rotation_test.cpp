/*
 * Checks how wallpapers move without being picked one by one: along a rotation, through the
 * history, with the light or dark appearance, on lock screens, and when screens come and go. Most
 * tests put a rotation in the state, build its engines, make one step and compare the windows
 * created, the events returned and what is recorded per screen. Engines do not follow the rotation
 * by themselves, so they are rebuilt after each direct change to it. In screen-share mode the same
 * steps must record without showing, or show without recording, which several tests tell apart
 * through the platform log.
 */
#include "engine/session/rotation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/session/apply_worker.h"
#include "engine/session/lock_screen_settings.h"
#include "engine/session/recording.h"
#include "engine/session/smart_pause.h"
#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

class RotationTest : public SessionTest {
 protected:
  RotationTest() {
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "a-dark.mp4"})
      write_file(media / name, "v");
  }

  WallpaperItem item(const std::string& name) { return {media / name, MediaKind::Video}; }
  // The dash stands for a step that showed nothing, so such steps stay visible in a compared
  // string.
  std::string name_of(const std::optional<WallpaperItem>& i) {
    return i ? std::filesystem::path(i->path).filename().string() : "-";
  }

  void rotate(std::vector<std::string> names, bool per_screen_2 = false) {
    RotationConfig config;
    for (const auto& n : names) config.items.push_back(item(n));
    config.interval_ms = 60'000;
    state.rotation = {};
    if (per_screen_2)
      state.rotation.per_screen["2"] = config;
    else
      state.rotation.default_ = config;
    // Without this the engines would still walk the previous rotation.
    build_rotation_engines(state);
  }

  TempDir media;
  SessionState state = make_state(false);
};

TEST_F(RotationTest, NextAndPreviousWalkEachScreensRotation) {
  // With one screen, the returned item is the one that screen shows.
  system.platform->set_screens({kLaptop});
  rotate({"a.mp4", "b.mp4", "c.mp4"});
  std::string seen;
  // The first step shows a.mp4 itself, not the item after it. Going back from c.mp4 gives b, a and
  // then nothing, and that empty step does not move the position: the next step gives b.mp4.
  for (int i = 0; i < 3; ++i) seen += name_of(next(state)) + " ";
  for (int i = 0; i < 3; ++i) seen += name_of(previous(state)) + " ";
  seen += name_of(next(state));
  EXPECT_EQ(seen, "a.mp4 b.mp4 c.mp4 b.mp4 a.mp4 - b.mp4");
  EXPECT_EQ(state.per_screen.at("1"), item("b.mp4"));
}

TEST_F(RotationTest, WithoutEnginesTheHistoryIsWalkedAroundTheCurrentItem) {
  for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) remember_in_history(state.history, item(n));
  state.current = item("c.mp4");
  EXPECT_EQ(name_of(previous(state)), "b.mp4");
  // Laid out afresh, so this walk does not depend on what the previous one did to the history.
  state.history = {item("a.mp4"), item("b.mp4"), item("c.mp4")};
  state.current = item("c.mp4");
  // c.mp4 is the newest entry, so going forward wraps round to the oldest.
  EXPECT_EQ(name_of(next(state)), "a.mp4");
  // Without a current item the walk has no starting point and shows nothing.
  state.current.reset();
  EXPECT_EQ(next(state), std::nullopt);
}

TEST_F(RotationTest, ScreensAdvanceInByteOrder) {
  // The ids are compared as text: "10" comes before "2", although the number is larger and the
  // screen is listed second.
  system.platform->set_screens({kMonitor, {"10", "Side", 1920, 1080, 1.0, 60}});
  rotate({"a.mp4", "b.mp4"});
  system.log->clear();
  next(state);
  std::vector<std::string> created;
  for (const auto& e : system.log->entries())
    if (e["call"] == "avplayer.create") created.push_back(e["args"][0]);
  EXPECT_EQ(created, (std::vector<std::string>{"10", "2"}));
}

TEST_F(RotationTest, ShuffleShowsEachItemOncePerCycleAndNeverRepeats) {
  system.platform->set_screens({kLaptop});
  rotate({"a.mp4", "b.mp4", "c.mp4"});
  set_shuffle(state, true);
  std::set<std::string> first;
  std::string last;
  // Thirty steps over three items make ten cycles, so the check against the last item also covers
  // the seams, where one cycle's final item could open the next. The first three steps must show
  // all three.
  for (int i = 0; i < 30; ++i) {
    const std::string shown = name_of(next(state));
    if (i < 3) first.insert(shown);
    EXPECT_NE(shown, last);
    last = shown;
  }
  EXPECT_EQ(first.size(), 3u);
}

TEST_F(RotationTest, RethemeMovesAScreenToItsItemOfThePresentAppearance) {
  system.platform->set_screens({kLaptop});
  // The last list holds the items for the dark appearance.
  RotationConfig config{{item("a.mp4"), item("b.mp4")}, 60'000, {item("a-dark.mp4")}};
  state.rotation.default_ = config;
  build_rotation_engines(state);
  state.per_screen["1"] = item("a.mp4");
  EXPECT_TRUE(retheme_screens(state, {"1"}).empty());  // light: already right
  state.dark = true;
  // Screen 2 is not connected and yields no event.
  EXPECT_EQ(retheme_screens(state, {"1", "2"}),
            (std::vector<Event>{Event{Event::WallpaperApplied{item("a-dark.mp4")}}}));
}

TEST_F(RotationTest, SetRotationSavesAndRebuildsWithoutShowingAnything) {
  // Points the state at the temporary directory, where the test later expects rotation.json.
  state.data_dir = data.path();
  rotate({"a.mp4"});
  next(state);
  system.log->clear();
  // The default is dropped and only screen 2 gets a rotation, so the engine of screen 1
  // disappears.
  set_rotation(state,
               RotationSpec{1, std::nullopt, {{"2", RotationConfig{{item("b.mp4")}, 5, {}}}}});
  EXPECT_EQ(state.engines.size(), 1u);
  // The only item has index 0, so position 1 is past the end: nothing of this rotation has been
  // shown.
  EXPECT_EQ(state.engines.at("2").position(), 1u);
  for (const auto& call : system.log->calls()) EXPECT_FALSE(call.starts_with("avplayer"));
  EXPECT_TRUE(std::filesystem::exists(data / "rotation.json"));
  // The result tells whether the path is a favourite after the call: added first, then removed.
  EXPECT_TRUE(toggle_favorite(state, "x"));
  EXPECT_FALSE(toggle_favorite(state, "x"));
}

TEST_F(RotationTest, ScreenShareModeEndsOnceTheUserChangedEveryScreen) {
  rotate({"a.mp4", "b.mp4"});
  state.screen_share_active = true;
  state.screen_share_applied = item("c.mp4");
  state.screen_share_saved = ScreenShareRestore{};
  // Returns true only when the mode ends. Screens add up across calls: 1 alone is not enough, and
  // 2 then completes the set.
  EXPECT_FALSE(forget_screen_share_restore(state, {"1"}));
  EXPECT_TRUE(state.screen_share_active);
  EXPECT_TRUE(forget_screen_share_restore(state, {"2"}));
  EXPECT_FALSE(state.screen_share_active);
  EXPECT_TRUE(state.screen_share_dismissed);
  EXPECT_EQ(state.screen_share_applied, std::nullopt);
  EXPECT_EQ(state.screen_share_saved, std::nullopt);
  EXPECT_FALSE(forget_screen_share_restore(state, {}));  // not in the mode any more
  // `next` on both screens ends it too.
  state.screen_share_active = true;
  state.screen_share_saved = ScreenShareRestore{};
  state.screen_share_dismissed = false;
  next(state);
  EXPECT_FALSE(state.screen_share_active);
}

TEST_F(RotationTest, AnAppearanceSwitchInScreenShareModeRecordsWithoutShowing) {
  system.platform->set_screens({kLaptop, kMonitor});
  state.rotation.default_ = RotationConfig{{item("a.mp4")}, 60'000, {item("a-dark.mp4")}};
  // Screen 1 follows the default rotation and screen 2 its own, so their dark items differ:
  // a-dark.mp4 and c.mp4.
  state.rotation.per_screen["2"] = RotationConfig{{item("b.mp4")}, 60'000, {item("c.mp4")}};
  build_rotation_engines(state);
  next(state);
  state.screen_share_active = true;
  state.screen_share_saved = ScreenShareRestore{};
  // Holds the screens the user changed during the mode, which the switch must not record over.
  state.screen_share_saved->overridden = {"2"};
  system.log->clear();
  const auto events = switch_appearance(state, true);
  for (const auto& call : system.log->calls()) EXPECT_FALSE(call.starts_with("avplayer"));
  // Screen 2 was changed by the user during the mode: nothing recorded, but still announced.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(state.per_screen.at("1"), item("a-dark.mp4"));
  EXPECT_EQ(state.per_screen.at("2"), item("b.mp4"));
  // The restore record has to follow the switch too; otherwise it would keep the light item from
  // before.
  EXPECT_EQ(state.screen_share_saved->per_screen.at("1"), item("a-dark.mp4"));
  EXPECT_EQ(state.screen_share_saved->current, item("a-dark.mp4"));
  EXPECT_EQ(state.current, item("a-dark.mp4"));  // not screen 2's dark item
}

TEST_F(RotationTest, ChangedLockScreensComeFromTheUnionOfKeys) {
  LockScreenSpec before{1, {{"1", item("a.mp4")}, {"2", item("b.mp4")}, {"3", item("c.mp4")}}};
  LockScreenSpec after{1,
                       {{"1", {media.path() + "//a.mp4", MediaKind::Video}},
                        {"3", {media / "c.mp4", MediaKind::Image}},
                        {"10", item("a.mp4")}}};
  // Screen 1 differs only by a doubled slash and counts as unchanged. Screen 2 was removed, 3
  // changed its kind and 10 was added; the result is in byte order.
  EXPECT_EQ(changed_lock_screens(before, after), (std::vector<ScreenId>{"10", "2", "3"}));
  EXPECT_TRUE(changed_lock_screens(after, after).empty());
}

TEST_F(RotationTest, SetLockScreenUpdatesOnlyVideoScreensOnePlatformCallEach) {
  // Screen 2 shows a picture, so its lock-screen entry is stored without a platform call.
  state.per_screen = {{"1", item("a.mp4")}, {"2", {media / "p.png", MediaKind::Image}}};
  system.log->clear();
  const auto events = set_lock_screen(state, {1, {{"1", item("b.mp4")}, {"2", item("b.mp4")}}});
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(system.log->calls(), (std::vector<std::string>{"show_lock_screen"}));
  system.log->clear();
  // Leaving screen 1 out of the new spec is itself a change.
  EXPECT_EQ(set_lock_screen(state, {1, {{"2", item("b.mp4")}}}).size(), 1u);
  const auto entries = system.log->entries();
  ASSERT_EQ(entries.size(), 1u);  // screen 1 gets its wallpaper back on the lock screen
  EXPECT_EQ(entries[0]["args"][0]["path"], media / "a.mp4");
  // The same spec a second time changes nothing and announces nothing.
  EXPECT_TRUE(set_lock_screen(state, {1, {{"2", item("b.mp4")}}}).empty());
}

// Adds a session for process_layout_change, which also takes a state: the tests pass the fixture's
// own state and check that one.
class ApplyWorkerTest : public RotationTest {
 protected:
  std::shared_ptr<Session> session = make_session();
};

TEST_F(ApplyWorkerTest, AddedScreensGetTheirOwnItemElseCurrentInOneApply) {
  // Taken before the screens change, since added and removed screens are found by comparing with
  // it. The call brings it up to date, so a repeat finds no difference.
  ScreenLayout seen = current_screen_layout(*system.workspace);
  state.current = item("a.mp4");
  // Screen 3 has an item of its own, while 4 and 5 have none and fall back to the current a.mp4.
  state.per_screen["3"] = item("b.mp4");
  system.platform->set_screens({kLaptop,
                                kMonitor,
                                {"3", "", 1, 1, 1.0, 60},
                                {"4", "", 1, 1, 1.0, 60},
                                {"5", "", 1, 1, 1.0, 60}});
  system.log->clear();
  const auto events = process_layout_change(*session, state, seen);
  std::vector<std::string> created;
  for (const auto& e : system.log->entries())
    if (e["call"] == "avplayer.create") created.push_back(e["args"][0]);
  EXPECT_EQ(created, (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_EQ(events, (std::vector<Event>{raw_state_changed(state)}));
  // The fallback is recorded for the screen, and the current item stays a.mp4 although screen 3
  // shows b.mp4.
  EXPECT_EQ(state.per_screen.at("4"), item("a.mp4"));
  EXPECT_EQ(state.current, item("a.mp4"));
  EXPECT_TRUE(process_layout_change(*session, state, seen).empty());  // nothing changed
}

TEST_F(ApplyWorkerTest, InScreenShareModeAddedScreensGetTheShareItemSilently) {
  ScreenLayout seen = current_screen_layout(*system.workspace);
  state.screen_share_active = true;
  state.screen_share_applied = item("c.mp4");
  // Switched on beforehand, to show that applying the share item turns the sound off.
  state.video.audio_on = true;
  system.platform->set_screens({kLaptop, kMonitor, {"3", "", 1, 1, 1.0, 60}});
  const auto events = process_layout_change(*session, state, seen);
  EXPECT_EQ(events.size(), 1u);
  // The share item is not recorded as the screen's own wallpaper. Only screen 3 has a window, as
  // nothing was applied to the first two.
  EXPECT_FALSE(state.per_screen.contains("3"));
  EXPECT_FALSE(state.video.audio_on);
  EXPECT_EQ(state.video.video_screens(), (std::vector<ScreenId>{"3"}));
  // Without a share item nothing is applied.
  state.screen_share_applied.reset();
  system.platform->set_screens(
      {kLaptop, kMonitor, {"3", "", 1, 1, 1.0, 60}, {"4", "", 1, 1, 1.0, 60}});
  process_layout_change(*session, state, seen);
  EXPECT_EQ(state.video.video_screens(), (std::vector<ScreenId>{"3"}));
}

TEST_F(ApplyWorkerTest, ARemovedScreenLosesItsWindowsAndANewOneIsPausedDuringAPause) {
  ScreenLayout seen = current_screen_layout(*system.workspace);
  ASSERT_TRUE(apply_to_all_screens(state, item("a.mp4")));
  system.platform->set_screens({kLaptop});
  process_layout_change(*session, state, seen);
  EXPECT_EQ(state.video.video_screens(), (std::vector<ScreenId>{"1"}));
  // Only the reason is set here; the paused flag and the windows follow when the layout change is
  // processed.
  state.pause_reasons = {PauseReason::User};
  system.log->clear();
  system.platform->set_screens({kLaptop, kMonitor});
  process_layout_change(*session, state, seen);
  EXPECT_TRUE(state.paused);
  const auto calls = system.log->calls();
  // Screen 2 is back, so both screens have a window by now, and two pause calls are counted.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "avplayer.set_paused"), 2);
}

}  // namespace
}  // namespace session::test
