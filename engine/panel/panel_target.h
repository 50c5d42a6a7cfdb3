#pragma once
// The panel's controls as actions: each sending action is a function of a model snapshot and an
// optional tag giving the command for the engine's panel-action sink, or none. `perform` runs an
// action with the panel's own hooks (open, close, tick, content).

#include <functional>
#include <optional>

#include "engine/panel/panel_model.h"
#include "engine/panel/panel_tree.h"
#include "engine/process/panel_actions.h"

namespace panel {

// The command an action sends with this snapshot and tag; none for an action that sends nothing
// (or sends nothing now: a stale tag, a timer toggle without a timer).
std::optional<process::PanelAction> command_for(Action action, const PanelModel& model,
                                                std::optional<int> tag);

// The speed after `speed` in the cycle 0.5, 0.75, 1.0, 1.25, 1.5, 2.0; 1.0 from any other.
double next_speed(double speed);

struct TargetHooks {
  std::function<PanelModel()> snapshot;
  std::function<void(process::PanelAction)> sink;
  std::function<void()> toggle_panel;
  std::function<void()> close_panel;
  std::function<void()> tick;
  // New content at once with a fresh login read (after start at login changed).
  std::function<void()> reinstall_content;
  std::function<void()> pick_scene;
};

void perform(Action action, std::optional<int> tag, const TargetHooks& hooks);

}  // namespace panel
