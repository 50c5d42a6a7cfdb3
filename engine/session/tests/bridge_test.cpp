/*
 * Checks the bridge between the session and the panel: `build_panel_state` turns a session state
 * into a `PanelState`, `same_panel` decides whether two of them differ, and `ProcessCells` carries
 * commands and the autostart flag. The cells start empty and a queue must be filled in before
 * sends can reach it. A last test covers the rounding of settings.
 */
#include "engine/session/bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/session/settings_requests.h"
#include "engine/session/tests/session_fixture.h"

namespace session {
namespace {

using test::SessionTest;

class BridgeTest : public SessionTest {};

// The default source is `Keep`, so a scene changes the wallpaper only when a test passes another
// source.
Scene scene(std::string id, std::optional<double> speed, std::optional<Overlay> overlay,
            SceneSource source = {SceneSource::Keep{}}) {
  Scene s;
  s.id = id;
  s.name = "Scene " + id;
  s.source = std::move(source);
  s.speed = speed;
  s.overlay = std::move(overlay);
  return s;
}

TEST_F(BridgeTest, ScenesGiveTheirEffectsAndTitlesTheNewestEntry) {
  SessionState state = make_state();
  SceneStore store;
  store.scenes = {
      scene("plain", 1.0, std::nullopt),
      scene("fast", 1.25, Overlay{Overlay::Clock{}}),
      scene("ring", std::nullopt, Overlay{Overlay::Ring{}},
            {SceneSource::Wallpaper{{"/m/a.mp4", MediaKind::Video}}}),
  };
  state.scenes = SceneEngine(std::move(store), SceneRules{});
  state.current = WallpaperItem{"/m/a.mp4", MediaKind::Video};
  // History runs from oldest to newest, so `recent` below begins with its last entry, a.mp4.
  state.history = {{"/m/b.mp4", MediaKind::Video}, {"/m/a.mp4", MediaKind::Video}};
  state.panel_ui.titles = {{"/m/a.mp4", "Old"}, {"/m/b.mp4", "Bee"}, {"/m/a.mp4", "New"}};
  const PanelState panel = build_panel_state(state, system.platform->now(), kAutostartUnknown);
  ASSERT_EQ(panel.scene_effects.size(), 3u);
  // A scene speed of 1.0 is reported as no speed effect, while 1.25 comes through unchanged.
  EXPECT_EQ(panel.scene_effects[0].speed, std::nullopt);
  // No overlay and a clock overlay both give class 2; the ring gives 0.
  EXPECT_EQ(panel.scene_effects[0].overlay_class, 2);
  EXPECT_EQ(panel.scene_effects[1].speed, 1.25);
  EXPECT_EQ(panel.scene_effects[1].overlay_class, 2);
  EXPECT_EQ(panel.scene_effects[2].overlay_class, 0);
  EXPECT_TRUE(panel.scene_effects[2].changes_wallpaper);
  using Titles = std::vector<std::pair<std::string, std::string>>;
  // A path may appear twice in the list, and both times a.mp4 carries "New", the later of its two
  // stored titles.
  EXPECT_EQ(panel.titles, (Titles{{"/m/a.mp4", "New"}, {"/m/b.mp4", "Bee"}, {"/m/a.mp4", "New"}}));
  EXPECT_EQ(panel.recent.front().path, "/m/a.mp4");
  EXPECT_EQ(panel.pause_reasons, std::nullopt);
}

TEST_F(BridgeTest, PanelsCompareItemPathsByComponentsAndNeverANan) {
  PanelState a;
  a.current = WallpaperItem{"/m//a.mp4", MediaKind::Video};
  PanelState b = a;
  b.current = WallpaperItem{"/m/a.mp4", MediaKind::Video};
  EXPECT_TRUE(same_panel(a, b));
  b.current->kind = MediaKind::Image;
  EXPECT_FALSE(same_panel(a, b));
  PanelState nan;
  nan.speed = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal even to itself, so a panel with such a speed counts as changed when compared
  // with itself.
  EXPECT_FALSE(same_panel(nan, nan));
  PanelState effect;
  effect.scene_effects = {SceneEffect{std::nullopt, false, 2}};
  PanelState other = effect;
  EXPECT_TRUE(same_panel(effect, other));
  other.scene_effects[0].speed = 1.25;
  EXPECT_FALSE(same_panel(effect, other));
}

TEST_F(BridgeTest, CellsFillOnceAndSendsBeforeThemAreDropped) {
  // No queue has been filled in yet, so the next two sends have nowhere to go and must simply
  // return.
  ProcessCells cells;
  send_tray_command(cells, TrayCommand{TrayCommand::Next{}});
  send_user_event(cells, PowerEvent::Kind::UserPaused, 1);
  EXPECT_EQ(autostart_state(cells), kAutostartUnknown);
  publish_autostart(cells, true);
  EXPECT_EQ(autostart_state(cells), 1);
  publish_autostart(cells, false);
  EXPECT_EQ(autostart_state(cells), 0);
  auto first = std::make_shared<AsyncQueue<TrayCommand>>();
  EXPECT_TRUE(cells.fill(&ProcessCells::tray_commands, first));
  // The second fill is refused and the first queue stays in place, which is why the Refresh below
  // arrives in `first`.
  EXPECT_FALSE(
      cells.fill(&ProcessCells::tray_commands, std::make_shared<AsyncQueue<TrayCommand>>()));
  send_tray_command(cells, TrayCommand{TrayCommand::Refresh{}});
  EXPECT_TRUE(first->ready());
}

TEST(SettingsRoundingTest, HalfAwayFromZero) {
  // 12.25 becomes 122.5 tenths, then 123, so 12.3; rounding half to even would give 12.2. Likewise
  // -0.25 is -2.5 tenths, which goes to -3.
  EXPECT_EQ(round_half_away(12.25, 1), 12.3);
  EXPECT_EQ(round_half_away(0.04, 1), 0.0);
  EXPECT_EQ(round_half_away(-0.25, 1), -0.3);
  EXPECT_EQ(round_half_away(123.5, 0), 124.0);
}

}  // namespace
}  // namespace session
