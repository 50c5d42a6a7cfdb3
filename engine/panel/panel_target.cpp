#include "engine/panel/panel_target.h"

#include <array>

namespace panel {

using Kind = process::PanelAction::Kind;

double next_speed(double speed) {
  constexpr std::array<double, 6> kCycle{0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
  for (std::size_t i = 0; i < kCycle.size(); ++i)
    if (kCycle[i] == speed) return kCycle[(i + 1) % kCycle.size()];
  return 1.0;
}

std::optional<process::PanelAction> command_for(Action action, const PanelModel& model,
                                                std::optional<int> tag) {
  process::PanelAction command;
  switch (action) {
    case Action::PlayPause:
      return process::PanelAction(model.paused ? Kind::Resume : Kind::Pause);
    case Action::Next:
      return process::PanelAction(Kind::Next);
    case Action::Previous:
      return process::PanelAction(Kind::Previous);
    case Action::Shuffle:
      return process::PanelAction(Kind::Shuffle);
    case Action::Restart:
      return process::PanelAction(Kind::Restart);
    case Action::Favorite:
      return process::PanelAction(Kind::Favorite);
    case Action::BusyPause:
      return process::PanelAction(Kind::BusyPause);
    case Action::Audio:
      return process::PanelAction(Kind::Audio);
    case Action::TimerSkip:
      return process::PanelAction(Kind::TimerSkip);
    case Action::TimerStop:
      return process::PanelAction(Kind::TimerStop);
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
      if (!model.timer) return std::nullopt;
      command.kind = Kind::Timer;
      command.timer_mode = model.timer->mode == TimerMode::Study ? 1 : 0;
      return command;
    case Action::ChooseScene:
      command.kind = Kind::ChooseScene;
      if (tag && *tag >= 0) {
        if (static_cast<std::size_t>(*tag) >= model.scenes.size()) return std::nullopt;
        command.scene = model.scenes[static_cast<std::size_t>(*tag)].first;
      }
      return command;
    case Action::ApplyRecent: {
      const std::size_t index = tag && *tag >= 1 ? static_cast<std::size_t>(*tag) : 0;
      if (index >= model.recents.size()) return std::nullopt;
      command.kind = Kind::ApplyRecent;
      command.item = model.recents[index];
      return command;
    }
    case Action::OpenApp:
      return process::PanelAction(Kind::OpenApp);
    case Action::OpenSettings:
    case Action::OpenLibrary:
      command.kind = Kind::OpenView;
      command.view = action == Action::OpenSettings ? "settings" : "library";
      return command;
    case Action::ToggleLogin:
      return process::PanelAction(Kind::ToggleLogin);
    case Action::Quit:
      return process::PanelAction(Kind::Quit);
    case Action::TogglePanel:
    case Action::PickScene:
    case Action::Tick:
    case Action::DismissPanel:
      return std::nullopt;
  }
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
      hooks.close_panel();
      break;
    default:
      break;
  }
  if (auto command = command_for(action, hooks.snapshot(), tag)) hooks.sink(std::move(*command));
  if (action == Action::ToggleLogin) hooks.reinstall_content();
}

}  // namespace panel
