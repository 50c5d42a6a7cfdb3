/*
 * Checks how a click becomes a command. next_speed and command_for are pure: from a model, an
 * action and an optional tag they give a value, or nothing when there is nothing to send. perform
 * adds the effects through hooks, and here each hook writes one word to a log, so the order of
 * closing, sending and reinstalling can be compared as a list.
 */
#include "engine/panel/panel_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace panel {
namespace {

using Kind = process::PanelAction::Kind;

// Two recents and three scenes, so tags 2 and 3 are the first ones out of range.
PanelModel model() {
  PanelModel m;
  m.recents = {{"/a.mp4", MediaKind::Video}, {"/b.png", MediaKind::Image}};
  m.scenes = {{"focus", "scenes.focus"}, {"night", "scenes.night"}, {"mine", "Mine"}};
  m.speed = 1.25;
  return m;
}

TEST(PanelTarget, SpeedCycle) {
  // The steps run from 0.5 to 2.0 and wrap around. The two speeds that are not steps go to 1.0;
  // 0.0 shows that this is not simply the next higher step, which would be 0.5.
  for (auto [from, to] : std::vector<std::pair<double, double>>{{0.5, 0.75},
                                                                {0.75, 1.0},
                                                                {1.0, 1.25},
                                                                {1.25, 1.5},
                                                                {1.5, 2.0},
                                                                {2.0, 0.5},
                                                                {0.8, 1.0},
                                                                {0.0, 1.0}})
    EXPECT_EQ(next_speed(from), to) << from;
}

TEST(PanelTarget, CommandsOfActions) {
  PanelModel paused = model();
  paused.paused = true;
  PanelModel with_timer = model();
  with_timer.timer = TimerSnapshot{};
  // The mode has to differ from the default, so that the toggle is seen to take it from the
  // running timer.
  with_timer.timer->mode = TimerMode::Study;

  process::PanelAction speed(Kind::Speed);
  speed.speed = 1.5;
  process::PanelAction study(Kind::Timer);
  study.timer_mode = 1;
  // No scene is set, which is what stands for the automatic choice.
  process::PanelAction automatic(Kind::ChooseScene);
  process::PanelAction third(Kind::ChooseScene);
  // The command carries the scene's id, not its position or its display name.
  third.scene = "mine";
  process::PanelAction first_recent(Kind::ApplyRecent);
  first_recent.item = WallpaperItem{"/a.mp4", MediaKind::Video};
  process::PanelAction second_recent(Kind::ApplyRecent);
  second_recent.item = WallpaperItem{"/b.png", MediaKind::Image};
  process::PanelAction settings(Kind::OpenView);
  settings.view = "settings";

  struct Case {
    const char* name;
    Action action;
    PanelModel model;
    std::optional<int> tag;
    std::optional<process::PanelAction> want;
  };
  // For scenes, -1 and a missing tag both mean automatic; for recents, a missing or negative tag
  // means the first entry. A tag past the end comes from a list that has since become shorter, so
  // it gives no command instead of a wrong item. Toggling a study timer sends the same command as
  // starting one.
  const Case cases[] = {
      {"pause while playing", Action::PlayPause, model(), {}, Kind::Pause},
      {"resume while paused", Action::PlayPause, paused, {}, Kind::Resume},
      {"speed", Action::Speed, model(), {}, speed},
      {"study timer", Action::TimerStudy, model(), {}, study},
      {"toggle without timer", Action::TimerToggle, model(), {}, std::nullopt},
      {"toggle with timer", Action::TimerToggle, with_timer, {}, study},
      {"automatic scene", Action::ChooseScene, model(), -1, automatic},
      {"no sender scene", Action::ChooseScene, model(), std::nullopt, automatic},
      {"third scene", Action::ChooseScene, model(), 2, third},
      {"stale scene", Action::ChooseScene, model(), 3, std::nullopt},
      {"recent without sender", Action::ApplyRecent, model(), std::nullopt, first_recent},
      {"recent negative tag", Action::ApplyRecent, model(), -4, first_recent},
      {"recent 1", Action::ApplyRecent, model(), 1, second_recent},
      {"stale recent", Action::ApplyRecent, model(), 2, std::nullopt},
      {"settings", Action::OpenSettings, model(), {}, settings},
      {"tick", Action::Tick, model(), {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_for(c.action, c.model, c.tag), c.want) << c.name;
}

TEST(PanelTarget, PerformClosesFirstAndReinstallsAfterLogin) {
  std::vector<std::string> log;
  const TargetHooks hooks{
      [] { return model(); },
      [&](process::PanelAction a) { log.push_back("sink " + std::to_string(int(a.kind))); },
      [&] { log.push_back("toggle"); },
      [&] { log.push_back("close"); },
      [&] { log.push_back("tick"); },
      [&] { log.push_back("reinstall"); },
      [&] { log.push_back("scene menu"); },
  };
  // Clears the log first and returns a copy, so each check sees the calls of one action alone.
  const auto run = [&](Action action) {
    log.clear();
    perform(action, std::nullopt, hooks);
    return log;
  };
  using V = std::vector<std::string>;
  // The panel closes before the command goes out, so it is already gone when the program acts on
  // it.
  EXPECT_EQ(run(Action::Quit), (V{"close", "sink " + std::to_string(int(Kind::Quit))}));
  EXPECT_EQ(run(Action::OpenApp), (V{"close", "sink " + std::to_string(int(Kind::OpenApp))}));
  // The panel stays open here, so its content is installed again after the command to show the new
  // login state.
  EXPECT_EQ(run(Action::ToggleLogin),
            (V{"sink " + std::to_string(int(Kind::ToggleLogin)), "reinstall"}));
  EXPECT_EQ(run(Action::TogglePanel), V{"toggle"});
  EXPECT_EQ(run(Action::DismissPanel), V{"close"});
  // The model has no timer, so there is no command and no hook runs at all.
  EXPECT_EQ(run(Action::TimerToggle), V{});
}

}  // namespace
}  // namespace panel
