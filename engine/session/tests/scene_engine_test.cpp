/*
 * Drives a SceneEngine by hand through its whole cycle, with a clock that moves only when a test
 * calls tick. Edges (app, timer, meeting) change the raw signals at once, tick lets them through
 * to the candidates after a delay, and transition turns the winning scene into an action. The
 * engine performs no action itself: the caller carries it out and reports back through
 * note_source_applied, note_restored and set_active, and later transitions depend on those
 * reports. The helpers play that caller. Further tests cover time rules, edits to the scene store
 * and the list of rotation heads.
 */
#include "engine/session/scene_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json/writer.h"
#include "engine/core/tests/wallpaper_items.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Action = SceneAction;

// Uses the id as the name too. By default the scene keeps the current wallpaper and sets no speed,
// so a test states only the parts it checks.
Scene scene(std::string id, SceneSource source = {SceneSource::Keep{}},
            std::optional<double> speed = std::nullopt) {
  Scene s;
  s.id = id;
  s.name = id;
  s.source = std::move(source);
  s.speed = speed;
  return s;
}

SceneSource shows(std::string path) { return {SceneSource::Wallpaper{video(std::move(path))}}; }

SceneStore store_of(std::vector<Scene> scenes) {
  SceneStore store;
  store.scenes = std::move(scenes);
  return store;
}

// An engine with the scenes and rules given, its first (dirty) evaluation already taken.
SceneEngine engine_with(std::vector<Scene> scenes, SceneRules rules = {}) {
  // Clearing the flag a new engine starts with means that a later take_dirty reports only what the
  // test itself did.
  SceneEngine engine(store_of(std::move(scenes)), std::move(rules));
  engine.take_dirty();
  return engine;
}

// Ticks when a signal changed and again once its delay (3 s rise, 5 s fall) is over.
void settle(SceneEngine& engine, seconds& clock, seconds delay = seconds(3)) {
  // Two ticks are needed because the delay runs from the tick that first sees the change, not from
  // the edge. With the clock at 0 and the default delay, the ticks fall at 1 s and 4 s, and the
  // signal has then risen for the required 3 s. For a fall the caller passes 5 s.
  engine.tick(clock += seconds(1));
  engine.tick(clock += delay);
}

// Applies a transition as the session does when everything succeeds.
std::optional<SceneTransition> apply(SceneEngine& engine, std::optional<WallpaperItem>& current,
                                     const std::vector<RotationHead>& heads = {}) {
  // The helper keeps three things in step: the engine's bookkeeping, the caller's current item and
  // the active scene. A test that wants a failed action calls transition directly instead, since
  // this one reports success for whatever it is given.
  auto t = engine.transition(current, heads);
  if (!t) return t;
  if (const auto* source = std::get_if<Action::ApplySource>(&t->action.variant)) {
    // The previous item goes back to the engine together with the applied one. It is set only when
    // no restore target is held yet, so a second scene in a row passes nullopt and the first
    // target survives.
    engine.note_source_applied(source->item, t->previous);
    current = source->item;
  } else if (const auto* restore = std::get_if<Action::Restore>(&t->action.variant)) {
    engine.note_restored();
    current = restore->item;
  } else if (std::holds_alternative<Action::Forget>(t->action.variant)) {
    // Forget clears the bookkeeping as a restore does, but leaves the current item alone because
    // nothing new is shown.
    engine.note_restored();
  }
  // Runs for every action, Nothing included. Without it the engine would not know that the scene
  // was entered, nor by which signal.
  engine.set_active(t->scene ? std::optional(t->scene->id) : std::nullopt, t->via);
  return t;
}

// An edge call returns whether anything changed, either the signal being on or the scene it stands
// for. The rows run in order on one engine, so each expectation depends on the row before. The
// store is empty here: a slot takes its scene id from the rule, whether or not such a scene
// exists.
TEST(SceneEngineEdges, ReportChangesOfSceneAndOfOnState) {
  SceneRules rules;
  rules.app_rules = {{"com.a", "night"}, {"com.b", "focus"}};
  auto engine = engine_with({}, rules);
  struct Step {
    const char* what;
    std::optional<std::string_view> app;
    bool changed;
    bool raw_on;
    std::optional<std::string> slot;
  };
  // The slot outlives the signal. When no app is in front, app_open goes down but "focus" stays in
  // the slot, so the scene can still be named while the debouncer holds the signal during its
  // fall. An app without a rule is different: the signal stays up and the slot becomes empty.
  const Step steps[] = {
      {"an app with a rule", "com.a", true, true, "night"},
      {"the same app again", "com.a", false, true, "night"},
      {"an app without a rule clears the slot", "com.other", true, true, std::nullopt},
      {"another app without a rule", "com.x", false, true, std::nullopt},
      {"no app lowers app_open", std::nullopt, true, false, std::nullopt},
      {"an app with another rule", "com.b", true, true, "focus"},
      {"no app keeps the slot", std::nullopt, true, false, "focus"},
      {"no app again", std::nullopt, false, false, "focus"},
  };
  seconds clock(0);
  for (const auto& step : steps) {
    EXPECT_EQ(engine.app_edge(step.app), step.changed) << step.what;
    EXPECT_EQ(engine.raw_signals().count(SceneSignal::AppOpen) != 0, step.raw_on) << step.what;
    // The slot shows in the candidate once the debouncer lets the signal through.
    engine.tick(clock += seconds(1));
    engine.tick(clock += seconds(3));
    // Rows with the signal down are not compared: a fall takes 5 s and the clock has moved only 3
    // s since the tick that saw it.
    if (step.raw_on) {
      EXPECT_EQ(engine.candidates().app_open, step.slot) << step.what;
    }
  }

  // The timer: each new scene is a change, the same one again is not.
  EXPECT_TRUE(engine.timer_edge("focus"));
  EXPECT_TRUE(engine.timer_edge("break"));
  EXPECT_FALSE(engine.timer_edge("break"));
  EXPECT_TRUE(engine.timer_edge("focus"));
  EXPECT_FALSE(engine.timer_edge("focus"));
  EXPECT_TRUE(engine.timer_edge(std::nullopt));
  EXPECT_FALSE(engine.timer_edge(std::nullopt));

  // Both meeting signals share the "meeting" slot but are separate signals.
  EXPECT_TRUE(engine.meeting_edge(SceneSignal::Camera, true));
  EXPECT_TRUE(engine.meeting_edge(SceneSignal::ScreenShare, true));
  EXPECT_FALSE(engine.meeting_edge(SceneSignal::ScreenShare, true));
  EXPECT_TRUE(engine.meeting_edge(SceneSignal::Camera, false));
  EXPECT_EQ(engine.raw_signals(), (std::set<SceneSignal>{SceneSignal::ScreenShare}));
}

// The bundle "b" has two rules and comes both before and after "a", so the result shows sorting as
// well as the removal of repeats.
TEST(SceneEngineEdges, WatchedBundlesAreSortedWithoutRepeats) {
  SceneRules rules;
  rules.app_rules = {{"b", "x"}, {"a", "y"}, {"b", "z"}};
  EXPECT_EQ(engine_with({}, rules).watched_bundles(), (std::vector<std::string>{"a", "b"}));
}

// Pins both delays to the millisecond, and shows that a rise that was broken off leaves nothing
// behind for the next one.
TEST(SceneEngineDebounce, RisesAfterThreeSecondsAndFallsAfterFive) {
  auto engine = engine_with({scene("meeting")});
  const auto meeting = [&] { return engine.candidates().camera; };

  // Two seconds of camera never reach the candidates.
  engine.meeting_edge(SceneSignal::Camera, true);
  EXPECT_FALSE(engine.tick(seconds(0)));
  EXPECT_FALSE(engine.tick(seconds(2)));
  engine.meeting_edge(SceneSignal::Camera, false);
  // The camera went off 2 s into its rise, so the pending rise is dropped. The tick at 20 s would
  // expose one that had been left running.
  EXPECT_FALSE(engine.tick(seconds(2) + milliseconds(1)));
  EXPECT_FALSE(engine.tick(seconds(20)));
  EXPECT_EQ(meeting(), std::nullopt);

  // Three seconds do, at the first tick at or after them; the candidate stays five seconds after.
  engine.meeting_edge(SceneSignal::Camera, true);
  // This tick sees the camera first, so the rise counts from 30 s: 32.999 s is 1 ms short and 33 s
  // is enough. The fall below works the same way, seen at 34 s, still held at 38.999 s and over at
  // 39 s.
  EXPECT_FALSE(engine.tick(seconds(30)));
  EXPECT_FALSE(engine.tick(seconds(32) + milliseconds(999)));
  EXPECT_TRUE(engine.tick(seconds(33)));
  EXPECT_EQ(meeting(), "meeting");
  EXPECT_FALSE(engine.quiet());
  engine.meeting_edge(SceneSignal::Camera, false);
  EXPECT_FALSE(engine.tick(seconds(34)));
  EXPECT_FALSE(engine.tick(seconds(38) + milliseconds(999)));
  EXPECT_EQ(meeting(), "meeting");
  EXPECT_FALSE(engine.quiet());  // held on by the debouncer
  EXPECT_TRUE(engine.tick(seconds(39)));
  EXPECT_EQ(meeting(), std::nullopt);
  EXPECT_TRUE(engine.quiet());
}

// Rules are tried in order and the first match wins. Hours windows are in minutes of the local day
// and may run over midnight.
TEST(SceneEngineTime, HoursAndSolarWindows) {
  SceneRules rules;
  // A window whose start equals its end is empty, so "never" does not match even at 08:00 exactly.
  // The window from 1320 to 360 runs from 22:00 to 06:00 the next day.
  rules.time_rules = {{{TimeWindow::Hours{480, 480}}, "never"},
                      {{TimeWindow::Solar{SolarPeriod::Night}}, "dark"},
                      {{TimeWindow::Hours{1320, 360}}, "late"}};
  auto engine = engine_with({}, rules);
  // Without a location there is no solar period: only hours windows match.
  struct Case {
    std::int64_t second_of_day;
    std::optional<std::int32_t> offset;
    std::optional<std::string> scene;
  };
  // The start of a window belongs to it and the end does not: 05:59 is "late" and 06:00 is not.
  // The offset is in minutes east of UTC, so 21:00 UTC with 60 is 22:00 local and matches, while
  // one second earlier does not. At 00:00 without an offset nothing matches, although the hour
  // itself would fit.
  const Case cases[] = {
      {1439 * 60 + 30, 0, "late"},       {359 * 60, 0, "late"},
      {360 * 60, 0, std::nullopt},       {480 * 60, 0, std::nullopt},
      {0, std::nullopt, std::nullopt},   {21 * 3600, 60, "late"},  // 22:00 local
      {21 * 3600 - 1, 60, std::nullopt},
  };
  const std::int64_t midnight = 1'704'067'200;  // 2024-01-01 00:00 UTC
  for (const auto& c : cases)
    EXPECT_EQ(engine.evaluate_time_rules(midnight + c.second_of_day, c.offset), c.scene)
        << c.second_of_day;

  // With a location the solar night matches first at 23:00 and the morning does not.
  rules.location.variant = SceneLocation::Custom{0, 0};
  auto located = engine_with({}, rules);
  EXPECT_EQ(located.evaluate_time_rules(midnight + 23 * 3600, 0), "dark");
  EXPECT_EQ(located.evaluate_time_rules(midnight + 12 * 3600, 0), std::nullopt);
  // Latitude 91 is out of range, so the solar rule is passed over as if there were no location,
  // and 23:00 falls through to the hours rule.
  rules.location.variant = SceneLocation::Custom{91, 0};
  EXPECT_EQ(engine_with({}, rules).evaluate_time_rules(midnight + 23 * 3600, 0), "late");
}

// Goes from W to scene A, then to scene B, then to no scene. The restore must bring back W and not
// X, which was on show just before B.
TEST(SceneEngineTransition, RestoresTheWallpaperFromBeforeTheFirstScene) {
  SceneRules rules;
  rules.app_rules = {{"app.a", "A"}, {"app.b", "B"}};
  auto engine = engine_with({scene("A", shows("X")), scene("B", shows("Y"))}, rules);
  std::optional<WallpaperItem> current = video("W");
  seconds clock(0);

  engine.app_edge("app.a");
  settle(engine, clock);
  auto t = apply(engine, current);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->action, (Action{Action::ApplySource{video("X")}}));
  EXPECT_EQ(t->previous, video("W"));
  EXPECT_EQ(t->via, SceneVia::AppOpen);
  EXPECT_EQ(engine.restore_target(), video("W"));

  engine.app_edge("app.b");
  settle(engine, clock);
  t = apply(engine, current);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->action, (Action{Action::ApplySource{video("Y")}}));
  // The engine already holds W as its restore target, so it offers no new one. Offering X here
  // would make the final restore stop at the wallpaper of scene A.
  EXPECT_EQ(t->previous, std::nullopt);
  EXPECT_EQ(engine.applied_source(), video("Y"));
  EXPECT_EQ(engine.restore_target(), video("W"));

  engine.app_edge(std::nullopt);
  // The app signal has to fall before the scene ends, hence 5 s in place of the default 3 s.
  settle(engine, clock, seconds(5));
  t = apply(engine, current);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->scene, std::nullopt);
  EXPECT_EQ(t->via, SceneVia::None);
  EXPECT_EQ(t->action, (Action{Action::Restore{video("W")}}));
  EXPECT_EQ(engine.applied_source(), std::nullopt);
  EXPECT_EQ(engine.active(), std::nullopt);
  EXPECT_FALSE(engine.transition(current, {}));  // nothing left to do
}

// A failed restore differs from a good one only in what the caller reports: set_active is called
// but note_restored is not.
TEST(SceneEngineTransition, AFailedRestoreIsRetriedWhenAScenePassesAgain) {
  SceneRules rules;
  rules.app_rules = {{"app.a", "A"}};
  auto engine = engine_with({scene("A", shows("X"))}, rules);
  std::optional<WallpaperItem> current = video("W");
  seconds clock(0);
  engine.app_edge("app.a");
  settle(engine, clock);
  apply(engine, current);

  // The restore fails: the session records no scene and keeps the bookkeeping.
  engine.app_edge(std::nullopt);
  settle(engine, clock, seconds(5));
  auto failed = engine.transition(current, {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->action, (Action{Action::Restore{video("W")}}));
  // With no scene recorded as active, the following passes see no change of scene and stay silent,
  // while the restore target W is still held for later.
  engine.set_active(std::nullopt, failed->via);
  // Silence on the next passes rather than a failing retry every second.
  for (int i = 0; i < 3; ++i) {
    engine.tick(clock += seconds(1));
    EXPECT_FALSE(engine.transition(current, {}));
  }
  // A scene coming and going retries the restore of the first wallpaper.
  engine.app_edge("app.a");
  settle(engine, clock);
  auto again = apply(engine, current);
  ASSERT_TRUE(again);
  // No previous item is offered although X is the current one, because W is still held from the
  // first time. That is what makes the retry below aim at W.
  EXPECT_EQ(again->previous, std::nullopt);
  engine.app_edge(std::nullopt);
  settle(engine, clock, seconds(5));
  auto retry = apply(engine, current);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->action, (Action{Action::Restore{video("W")}}));
}

// Each case makes its scene the base and takes one transition. A playlist source resolves to the
// head with the same name, and a name without a head changes nothing on screen, yet the scene is
// still entered.
TEST(SceneEngineTransition, SourcesAndSpeeds) {
  const std::vector<RotationHead> heads{{"default", video("D")}, {"1", video("S1")}};
  struct Case {
    const char* what;
    Scene scene;
    Action action;
    std::optional<double> speed;
  };
  // Speeds from 0.25 to 2.0 are passed on with both ends included. Values outside, such as 0.24
  // and 3.0, are dropped rather than clamped, and the scene is entered all the same.
  const Case cases[] = {
      {"the default rotation",
       scene("s", {SceneSource::Playlist{"default"}}),
       {Action::ApplySource{video("D")}},
       std::nullopt},
      {"a screen's rotation",
       scene("s", {SceneSource::Playlist{"1"}}, 0.25),
       {Action::ApplySource{video("S1")}},
       0.25},
      {"an unknown rotation keeps",
       scene("s", {SceneSource::Playlist{"night"}}, 2.0),
       {Action::Nothing{}},
       2.0},
      {"a still",
       scene("s", {SceneSource::Still{{"p.png", MediaKind::Image}}}, 3.0),
       {Action::ApplySource{{"p.png", MediaKind::Image}}},
       std::nullopt},
      {"keep", scene("s", {SceneSource::Keep{}}, 0.24), {Action::Nothing{}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto engine = engine_with({c.scene});
    ASSERT_TRUE(engine.choose_base("s"));
    const auto t = engine.transition(video("W"), heads);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->action, c.action) << c.what;
    EXPECT_EQ(t->speed, c.speed) << c.what;
    EXPECT_EQ(t->via, SceneVia::Base) << c.what;
    EXPECT_EQ(t->scene, c.scene) << c.what;
  }
}

TEST(SceneEngineTransition, ANewPathToTheSameSceneIsKeptWithoutATransition) {
  SceneRules rules;
  rules.base = "meeting";
  auto engine = engine_with({scene("meeting")}, rules);
  std::optional<WallpaperItem> current;
  ASSERT_TRUE(apply(engine, current));
  EXPECT_EQ(engine.via(), SceneVia::Base);

  seconds clock(0);
  engine.meeting_edge(SceneSignal::Camera, true);
  engine.meeting_edge(SceneSignal::ScreenShare, true);
  settle(engine, clock);
  // The scene is the same, so there is nothing to apply, yet via moves from Base to the signal
  // that now leads to it. Status output reads via and would otherwise go on naming the old path.
  EXPECT_FALSE(engine.transition(current, {}));
  EXPECT_EQ(engine.via(), SceneVia::ScreenShare);  // screen_share outranks camera
  EXPECT_EQ(*json::write_compact(engine.to_value()),
            R"({"active":"meeting","base":"meeting","signals":["screen_share","camera"],)"
            R"("via":"screen_share"})");
}

// upsert_scene returns true only when the edit touches the active scene. Such an edit forces one
// transition even though the active id stays the same, since the source behind it has changed.
TEST(SceneEngineStore, ReplacingTheActiveSceneForcesATransition) {
  SceneRules rules;
  rules.base = "night";
  auto engine = engine_with({scene("night"), scene("other")}, rules);
  std::optional<WallpaperItem> current = video("W");
  apply(engine, current);
  ASSERT_EQ(engine.active(), "night");

  EXPECT_FALSE(engine.upsert_scene(scene("other", shows("O"))));
  // An edit to an inactive scene still marks the engine dirty, because the store changed, but the
  // evaluation finds nothing to apply.
  EXPECT_TRUE(engine.take_dirty());
  EXPECT_FALSE(engine.transition(current, {}));

  EXPECT_TRUE(engine.upsert_scene(scene("night", shows("N"))));
  EXPECT_EQ(engine.store().scenes.size(), 2u);  // replaced in place
  EXPECT_EQ(engine.store().scenes[0], scene("night", shows("N")));
  const auto t = engine.transition(current, {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->action, (Action{Action::ApplySource{video("N")}}));
  EXPECT_FALSE(engine.transition(current, {}));  // the force is used up

  engine.upsert_scene(scene("new"));
  EXPECT_EQ(engine.store().scenes.back().id, "new");
  EXPECT_TRUE(engine.owns_wallpaper());  // "night", still the active scene, now shows its item
}

// Checks that a refused or empty change leaves the dirty flag down, so the session is not woken
// for nothing.
TEST(SceneEngineStore, BaseChoiceAndRemoval) {
  auto engine = engine_with(scene::preinstalled_scenes());
  EXPECT_FALSE(engine.take_dirty());

  auto unknown = engine.choose_base("x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown scene: x");
  EXPECT_FALSE(engine.take_dirty());

  ASSERT_TRUE(engine.choose_base("night"));
  EXPECT_TRUE(engine.take_dirty());
  ASSERT_TRUE(engine.choose_base("night"));  // unchanged
  EXPECT_FALSE(engine.take_dirty());

  // Removal tells two refusals apart: a preinstalled scene exists but must stay, while an unknown
  // id was never there.
  auto protected_ = engine.remove_scene("meeting");
  ASSERT_FALSE(protected_);
  EXPECT_EQ(protected_.error(), "scene meeting is preinstalled");
  EXPECT_EQ(engine.store().scenes.size(), scene::preinstalled_scenes().size());
  EXPECT_EQ(engine.remove_scene("x").error(), "unknown scene: x");
  EXPECT_FALSE(engine.take_dirty());

  engine.upsert_scene(scene("mine"));
  ASSERT_TRUE(engine.choose_base("mine"));
  // The upsert and the new base both set the flag. It is taken here so that the check at the end
  // sees only the removal.
  engine.take_dirty();
  auto removed = engine.remove_scene("mine");
  ASSERT_TRUE(removed);
  // The returned bool says whether the removed scene was the base. The base is cleared with it, so
  // the rules never name a scene that has gone.
  EXPECT_TRUE(*removed);  // it was the base
  EXPECT_EQ(engine.rules().base, std::nullopt);
  EXPECT_TRUE(engine.take_dirty());
}

// A loaded engine starts dirty so that its rules get a first evaluation. The empty one has nothing
// to evaluate and starts clean.
TEST(SceneEngineStore, NewIsDirtyAndEmptyIsQuiet) {
  SceneEngine loaded(store_of({}), {});
  EXPECT_TRUE(loaded.take_dirty());
  auto empty = SceneEngine::empty();
  EXPECT_FALSE(empty.take_dirty());
  EXPECT_TRUE(empty.quiet());
  EXPECT_TRUE(empty.rules().meeting_apps.empty());
  EXPECT_EQ(*json::write_compact(empty.to_value()),
            R"({"active":null,"base":null,"signals":[],"via":"none"})");
}

// Screen "2" has a rotation without items and therefore no head, so it is left out instead of
// giving an empty entry. The flag picks the dark variant of the first item, "a-dark" in place of
// "a".
TEST(SceneEngineHeads, DefaultFirstThenScreensWithItems) {
  RotationSpec spec;
  RotationConfig day;
  day.items = {video("a"), video("b")};
  day.dark_variants = {video("a-dark")};
  spec.default_ = day;
  spec.per_screen["2"] = RotationConfig{};
  spec.per_screen["10"] = day;
  EXPECT_EQ(rotation_heads(spec, false),
            (std::vector<RotationHead>{{"default", video("a")}, {"10", video("a")}}));
  EXPECT_EQ(rotation_heads(spec, true),
            (std::vector<RotationHead>{{"default", video("a-dark")}, {"10", video("a-dark")}}));
}

}  // namespace
