/*
 * Turns a panel control into a call of the panel's own hooks, a command for the engine, or both.
 * Control enters at perform, which ends early for actions that are a single hook, closes the panel
 * first for those that leave it, and then asks command_for with a fresh snapshot. command_for has
 * no side effects, so an action's outcome depends only on the model and tag it is given.
 */
#include "engine/panel/panel_target.h"

#include <array>
#include <utility>

namespace panel {

using Kind = process::PanelAction::Kind;

namespace {

// Actions whose command needs neither model nor tag. An action found neither here nor in the
// switch of command_for sends nothing.
constexpr std::pair<Action, Kind> kFixed[] = {
    {Action::Next, Kind::Next},
    {Action::Previous, Kind::Previous},
    {Action::Shuffle, Kind::Shuffle},
    {Action::Restart, Kind::Restart},
    {Action::Favorite, Kind::Favorite},
    {Action::BusyPause, Kind::BusyPause},
    {Action::Audio, Kind::Audio},
    {Action::TimerSkip, Kind::TimerSkip},
    {Action::TimerStop, Kind::TimerStop},
    {Action::OpenApp, Kind::OpenApp},
    {Action::ToggleLogin, Kind::ToggleLogin},
    {Action::Quit, Kind::Quit},
};

}  // namespace

double next_speed(double speed) {
  constexpr std::array<double, 6> kCycle{0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
  // Exact comparison works because all six values are exact in binary. 2.0 wraps round to 0.5, and
  // 1.1 matches nothing and gives 1.0.
  for (std::size_t i = 0; i < kCycle.size(); ++i)
    if (kCycle[i] == speed) return kCycle[(i + 1) % kCycle.size()];
  return 1.0;
}

std::optional<process::PanelAction> command_for(Action action, const PanelModel& model,
                                                std::optional<int> tag) {
  process::PanelAction command;
  switch (action) {
    case Action::PlayPause:
      // Sends the opposite of the snapshot's state, not a toggle.
      return process::PanelAction(model.paused ? Kind::Resume : Kind::Pause);
    case Action::Speed:
      command.kind = Kind::Speed;
      command.speed = next_speed(model.speed);
      return command;
    case Action::TimerDiscreet:
    case Action::TimerStudy:
      command.kind = Kind::Timer;
      command.timer_mode = action == Action::TimerStudy ? 1 : 0;
      return command;
    case Action::TimerToggle:
      // The toggle repeats the mode of the present timer, so without a timer there is no mode to
      // send.
      if (!model.timer) return std::nullopt;
      command.kind = Kind::Timer;
      command.timer_mode = model.timer->mode == TimerMode::Study ? 1 : 0;
      return command;
    case Action::ChooseScene:
      command.kind = Kind::ChooseScene;
      // A missing or negative tag, such as the menu's -1 for automatic, names no scene but still
      // sends the command.
      if (tag && *tag >= 0) {
        // The menu may have been built from an older model: with three scenes left, tag 3 sends
        // nothing.
        if (static_cast<std::size_t>(*tag) >= model.scenes.size()) return std::nullopt;
        command.scene = model.scenes[static_cast<std::size_t>(*tag)].first;
      }
      return command;
    case Action::ApplyRecent: {
      // Missing, zero and negative tags all pick the first recent item. Testing before the cast
      // keeps a negative tag from becoming a huge index.
      const std::size_t index = tag && *tag >= 1 ? static_cast<std::size_t>(*tag) : 0;
      if (index >= model.recents.size()) return std::nullopt;
      command.kind = Kind::ApplyRecent;
      command.item = model.recents[index];
      return command;
    }
    case Action::OpenSettings:
    case Action::OpenLibrary:
      command.kind = Kind::OpenView;
      command.view = action == Action::OpenSettings ? "settings" : "library";
      return command;
    default:
      break;
  }
  // The actions whose command is fixed; the panel's own ones send nothing.
  for (const auto& [fixed, kind] : kFixed)
    if (fixed == action) return process::PanelAction(kind);
  return std::nullopt;
}

void perform(Action action, std::optional<int> tag, const TargetHooks& hooks) {
  switch (action) {
    case Action::TogglePanel:
      return hooks.toggle_panel();
    case Action::Tick:
      return hooks.tick();
    case Action::DismissPanel:
      return hooks.close_panel();
    case Action::PickScene:
      return hooks.pick_scene();
    case Action::OpenApp:
    case Action::OpenSettings:
    case Action::OpenLibrary:
    case Action::Quit:
      // The panel is closed before the command reaches the sink.
      hooks.close_panel();
      break;
    default:
      break;
  }
  if (auto command = command_for(action, hooks.snapshot(), tag)) hooks.sink(std::move(*command));
  // Comes after the sink has received the command, because the rebuilt content reads the login
  // state again.
  if (action == Action::ToggleLogin) hooks.reinstall_content();
}

}  // namespace panel
