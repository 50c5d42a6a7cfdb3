/*
 * Follows a model from the session's published state to the window. The first tests cover the
 * conversion, the comparison that decides whether shown content is still current, and the height
 * limit. The host tests then drive PanelHost through HostFixture, whose callbacks read the
 * fixture's fields at each call, so a test changes a field and calls the host again. FakeView
 * counts installs, label updates and stops, and keeps the last texts, which is how a rebuild is
 * told from a light tick.
 */
#include "engine/panel/panel_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine/panel/panel_host.h"
#include "engine/panel/tests/fake_measurer.h"

namespace panel {
namespace {

// Two recents and both of them favourites, so that a case can change or remove one entry and leave
// the rest equal.
PanelModel playing() {
  PanelModel m;
  m.current = WallpaperItem{"/m/a.mp4", MediaKind::Video};
  m.recents = {{"/m/a.mp4", MediaKind::Video}, {"/m/b.png", MediaKind::Image}};
  m.favorites = {"/m/a.mp4", "/m/b.png"};
  m.speed = 1.0;
  return m;
}

TEST(PanelModel, FromPublishedState) {
  session::PanelState state;
  // Given in the opposite order to the one expected below: the published reasons come out in a
  // fixed order, whatever the order they were put in.
  state.pause_reasons = PauseReasons{PauseReason::User, PauseReason::LowBattery};
  state.recent = {{"/a.mp4", MediaKind::Video}};
  state.base_scene = "night";
  state.language = "de";
  state.has_rotation = true;
  state.config.pause_on_busy = true;
  state.favorites = {"/b", "/a"};
  state.scene_effects = {{1.5, true, 0}};
  const PanelModel m = model_from_state(state);
  EXPECT_EQ(m.pause_reasons, (std::vector{PauseReason::LowBattery, PauseReason::User}));
  // Paused follows from there being a pause reason; the empty state at the end has none and is not
  // paused.
  EXPECT_TRUE(m.paused);
  EXPECT_EQ(m.recents, state.recent);
  EXPECT_EQ(m.scene_choice, "night");
  EXPECT_EQ(m.ui_language, "de");
  EXPECT_TRUE(m.playlists_active);
  EXPECT_TRUE(m.pause_on_busy);
  EXPECT_EQ(m.favorites, (std::set<std::string>{"/a", "/b"}));
  ASSERT_EQ(m.scene_effects.size(), 1u);
  EXPECT_EQ(m.scene_effects[0].speed, 1.5);
  EXPECT_TRUE(m.scene_effects[0].has_wallpaper);
  EXPECT_FALSE(model_from_state(session::PanelState{}).paused);
}

TEST(PanelModel, ChangeTest) {
  // The content remembers the model, the login state and the height limit it was built with; a
  // difference in one of them makes it outdated.
  const ShownContent shown{playing(), false, 760};
  struct Case {
    const char* name;
    std::function<void(PanelModel&)> change;
    bool login = false;
    double max_height = 760;
    bool current;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Heights are compared after rounding, so 760.4 still counts as 760 while 760.5 becomes 761. An
  // effect with nothing in it still differs from having no effect entry.
  const Case cases[] = {
      {"nothing", [](PanelModel&) {}, false, 760, true},
      {"height within rounding", [](PanelModel&) {}, false, 760.4, true},
      {"height key", [](PanelModel&) {}, false, 760.5, false},
      {"login", [](PanelModel&) {}, true, 760, false},
      {"paths as components", [](PanelModel& m) { m.current->path = "/m//a.mp4/"; }, false, 760,
       true},
      {"recent path", [](PanelModel& m) { m.recents[1].path = "/m/c.png"; }, false, 760, false},
      {"recent kind", [](PanelModel& m) { m.recents[1].kind = MediaKind::Video; }, false, 760,
       false},
      {"favourites as a set",
       [](PanelModel& m) {
         m.favorites = {"/m/b.png", "/m/a.mp4"};
       },
       false, 760, true},
      {"favourite removed", [](PanelModel& m) { m.favorites.erase("/m/b.png"); }, false, 760,
       false},
      {"NaN speed", [nan](PanelModel& m) { m.speed = nan; }, false, 760, false},
      {"reasons", [](PanelModel& m) { m.pause_reasons = {PauseReason::Idle}; }, false, 760, false},
      {"hardware decoding", [](PanelModel& m) { m.hardware_decoding = true; }, false, 760, false},
      {"timer", [](PanelModel& m) { m.timer = TimerSnapshot{}; }, false, 760, false},
      {"active scene", [](PanelModel& m) { m.active_scene = "focus"; }, false, 760, false},
      {"scene effect speed",
       [](PanelModel& m) {
         m.scene_effects = {{std::nullopt, false, 2}};
       },
       false, 760, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh model, so a change cannot leak into the next one.
    PanelModel m = playing();
    c.change(m);
    EXPECT_EQ(content_current(shown, m, c.login, c.max_height), c.current) << c.name;
  }
  // With nothing shown yet there is nothing to keep, even for an equal model.
  EXPECT_FALSE(content_current(std::nullopt, playing(), false, 760));

  // The order of the reasons counts, and a NaN speed never equals itself.
  PanelModel a = playing(), b = playing();
  a.pause_reasons = {PauseReason::User, PauseReason::Idle};
  b.pause_reasons = {PauseReason::Idle, PauseReason::User};
  EXPECT_FALSE(content_current(ShownContent{a, false, 760}, b, false, 760));
  a.speed = nan;
  EXPECT_FALSE(content_current(ShownContent{a, false, 760}, a, false, 760));
  // NaN has no rounding, so it gets the key 0.
  EXPECT_EQ(height_key(nan), 0);
  // Halves round away from zero, on the negative side too.
  EXPECT_EQ(height_key(-2.5), -3);
}

TEST(PanelModel, MaxHeight) {
  // An unknown screen gets a fixed limit. A known one loses 20 points, so 1050 gives 1030, but the
  // result does not go below 360: 300 - 20 would be 280.
  EXPECT_EQ(max_panel_height(std::nullopt), 780);
  EXPECT_EQ(max_panel_height(300), 360);
  EXPECT_EQ(max_panel_height(1050), 1030);
}

// A window that records what it was given.
class FakeView final : public PanelView {
 public:
  bool is_shown = true;
  // Leaves a limit of 980, enough for the fixture's content to be shown without scrolling.
  std::optional<double> screen = 1000;
  int installs = 0;
  int label_updates = 0;
  int stops = 0;
  double visible = 0;
  std::vector<std::string> texts;

  bool shown() const override { return is_shown; }
  std::optional<double> visible_height() override { return screen; }
  void show_content(const PanelTree& tree, double height) override {
    ++installs;
    visible = height;
    texts = tree.label_texts();
  }
  void labels_changed(const PanelTree& tree) override {
    ++label_updates;
    texts = tree.label_texts();
  }
  void stop_tick() override { ++stops; }
};

// Members are initialised in the order they are declared, so the host comes last: it is given the
// view and callbacks that read the other fields. Those callbacks hold the fixture's address, so it
// must not be copied or moved.
struct HostFixture {
  FakeView view;
  testing::FakeMeasurer measurer;
  PanelModel model = playing();
  bool login = false;
  std::uint64_t now = 1000;
  // The first sample has no CPU figure, which the label shows as "…". Once the list is used up,
  // the last sample repeats.
  std::vector<StatsSample> samples{{std::nullopt, 120}, {3.4, 121}, {5.0, 122}};
  std::size_t sampled = 0;
  PanelHost host{view, HostSources{
                           [this] { return model; },
                           [this] { return login; },
                           [this](const PanelModel& m, bool on) {
                             return build_panel(m, on, testing::plain_sources(measurer, now));
                           },
                           [this] { return samples[std::min(sampled++, samples.size() - 1)]; },
                           [this] { return now; },
                           testing::empty_env(),
                       }};

  // Looks at the texts last handed over, whether by an install or by a label update.
  bool has_text(const std::string& text) const {
    return std::find(view.texts.begin(), view.texts.end(), text) != view.texts.end();
  }
};

TEST(PanelHost, RefreshRebuildsOnlyAShownChangedPanel) {
  HostFixture f;
  f.host.refresh();
  EXPECT_EQ(f.view.installs, 1);
  // Two recents add two rows: 765 + 72 = 837, below the limit of 980.
  EXPECT_EQ(f.view.visible, 765 + 2 * 36);
  f.host.refresh();
  EXPECT_EQ(f.view.installs, 1);
  // Installs again although nothing changed.
  f.host.refresh_force();
  EXPECT_EQ(f.view.installs, 2);
  f.view.is_shown = false;
  f.model.paused = true;
  f.host.refresh();
  f.host.refresh_force();
  EXPECT_EQ(f.view.installs, 2);  // a closed panel is brought up to date when it opens
  // Unlike a refresh, this works on a hidden panel, so the content is ready before it opens.
  EXPECT_TRUE(f.host.rebuild_if_changed());
  EXPECT_EQ(f.view.installs, 3);
  f.login = true;  // start at login changed elsewhere
  f.view.is_shown = true;
  f.host.refresh();
  EXPECT_EQ(f.view.installs, 4);
  f.view.screen = 500;  // another screen height: scrolls
  f.host.refresh();
  EXPECT_EQ(f.view.installs, 5);
  // The limit is 500 - 20 = 480, less than the 837 of the content.
  EXPECT_EQ(f.view.visible, 480);
}

TEST(PanelHost, TickSamplesEverySecondTickAndCountsDownTheTimer) {
  HostFixture f;
  TimerSnapshot timer;
  timer.ends_at_unix = 1100;
  f.model.timer = timer;
  f.host.rebuild_if_changed();
  // The count starts again, so the next tick is an even one and takes a sample.
  f.host.reset_ticks();
  f.host.tick();
  EXPECT_TRUE(f.has_text("CPU: … · RAM: 120 MB"));
  // 1100 - 1000 leaves 100 seconds.
  EXPECT_TRUE(f.has_text("01:40"));
  f.now = 1001;
  f.host.tick();  // odd: no sample
  EXPECT_EQ(f.sampled, 1u);
  EXPECT_TRUE(f.has_text("01:39"));
  f.host.tick();
  EXPECT_TRUE(f.has_text("CPU: 3.4% · RAM: 121 MB"));
  // The stats line survives a rebuild.
  f.model.shuffle = true;
  f.host.rebuild_if_changed();
  EXPECT_TRUE(f.has_text("CPU: 3.4% · RAM: 121 MB"));
  // Without a timer in the snapshot the timer labels stay as they are.
  f.model.timer.reset();
  // Had the label been rewritten, it would now read 00:50.
  f.now = 1050;
  f.host.tick();
  EXPECT_TRUE(f.has_text("01:39"));
  // A tick that finds the panel hidden stops the timer.
  f.view.is_shown = false;
  f.host.tick();
  EXPECT_EQ(f.view.stops, 1);
}

}  // namespace
}  // namespace panel
