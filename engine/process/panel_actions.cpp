/*
 * Sends each panel action to one of the PanelRoutes: pause and resume become power events, views,
 * app, login and quit have routes of their own, and the rest goes to the session command route,
 * where tray_command_of translates it. Hotkeys come in through on_hotkey, which picks an action by
 * index and puts it into the action sink instead of handling it itself. In the engine's own routes
 * session work passes through the program cells and app work through the launcher, while quitting
 * ends in a signal to this process.
 */
#include "engine/process/panel_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "common/fs/paths.h"
#include "common/user_dirs.h"
#include "engine/process/launcher.h"
#include "engine/process/panel_tasks.h"
#include "engine/session/bridge.h"
#include "engine/session/diagnostics.h"
#include "os/api/backend.h"

namespace process {
namespace {

using Kind = PanelAction::Kind;
using session::stderr_line;

// Calling an empty std::function throws std::bad_function_call, so both overloads test the route
// first.
template <class T>
void route(const std::function<void(T)>& to, T value) {
  if (to) to(std::move(value));
}

void route(const std::function<void()>& to) {
  if (to) to();
}

// The session's panel command of the same meaning; none for the actions the process does itself.
std::optional<session::TrayCommand> tray_command_of(const PanelAction& action) {
  using Command = session::TrayCommand;
  switch (action.kind) {
    case Kind::Next:
      return Command{Command::Next{}};
    case Kind::Previous:
      return Command{Command::Previous{}};
    case Kind::Shuffle:
      return Command{Command::ToggleShuffle{}};
    case Kind::Restart:
      return Command{Command::Restart{}};
    case Kind::Speed:
      return Command{Command::SetSpeed{action.speed}};
    case Kind::Favorite:
      return Command{Command::ToggleFavorite{}};
    case Kind::ApplyRecent:
      // Without an item there is nothing to apply, so the action ends here without a command.
      if (!action.item) return std::nullopt;
      return Command{Command::ApplyRecent{*action.item}};
    case Kind::BusyPause:
      return Command{Command::ToggleBusyPause{}};
    case Kind::Audio:
      return Command{Command::ToggleAudio{}};
    case Kind::Timer:
      // Only mode 1 selects Study; every other value falls back to Discreet.
      return Command{
          Command::TimerToggle{action.timer_mode == 1 ? TimerMode::Study : TimerMode::Discreet}};
    case Kind::TimerSkip:
      return Command{Command::TimerSkip{}};
    case Kind::TimerStop:
      return Command{Command::TimerStop{}};
    case Kind::ChooseScene:
      return Command{Command::ChooseScene{action.scene}};
    // Pause, Resume, OpenView, OpenApp, ToggleLogin and Quit land here, since handle_panel_action
    // has its own cases for them. A new kind without a case in either switch would be dropped
    // silently.
    default:
      return std::nullopt;
  }
}

}  // namespace

PanelRoutes PanelRoutes::engine() {
  PanelRoutes routes;
  routes.user_events = [](PowerEvent event) {
    session::send_user_event(*session::program_cells(), event.kind, event.value);
  };
  routes.tray_commands = [](PanelAction action) {
    if (auto command = tray_command_of(action))
      session::send_tray_command(*session::program_cells(), std::move(*command));
  };
  routes.open_app = [] { launcher::open_desktop_app(); };
  routes.open_view = [](std::string url) { launcher::open_app_view(std::move(url)); };
  routes.toggle_login = [] { launcher::toggle_autostart(*os::backend().app_launch); };
  routes.quit = [] {
    // Without a data directory only the marker is skipped; the gate line and the signal still go
    // out.
    auto dir = user_dirs::data_dir();
    quit_engine(dir ? std::optional(*dir) : std::nullopt, launcher::gate_path());
  };
  return routes;
}

void handle_panel_action(const PanelAction& action, const PanelRoutes& routes) {
  switch (action.kind) {
    case Kind::Pause:
    case Kind::Resume:
      route(routes.user_events,
            PowerEvent::signal(PowerEvent::Kind::UserPaused, action.kind == Kind::Pause));
      return;
    case Kind::OpenView:
      // Any other view name, the empty default included, opens the app's window instead.
      if (action.view == "settings")
        route(routes.open_view, std::string(launcher::kSettingsLink));
      else if (action.view == "library")
        route(routes.open_view, std::string(launcher::kLibraryLink));
      else
        route(routes.open_app);
      return;
    case Kind::OpenApp:
      route(routes.open_app);
      return;
    case Kind::ToggleLogin:
      route(routes.toggle_login);
      return;
    case Kind::Quit:
      route(routes.quit);
      return;
    default:
      route(routes.tray_commands, action);
      return;
  }
}

std::optional<PanelAction> hotkey_action(std::uint8_t index, bool paused) {
  switch (index) {
    case 0:
      return PanelAction{paused ? Kind::Resume : Kind::Pause};
    case 1:
      return PanelAction{Kind::Next};
    case 2:
      return PanelAction{Kind::Previous};
    case 3:
    case 4: {
      PanelAction timer{Kind::Timer};
      // Index 3 becomes mode 0 and index 4 mode 1, which tray_command_of turns into Discreet and
      // Study.
      timer.timer_mode = static_cast<std::uint8_t>(index - 3);
      return timer;
    }
    default:
      return std::nullopt;
  }
}

void on_hotkey(std::uint8_t index) {
  // The flag is read at the key press, so the same key pauses or resumes; an unknown index never
  // reaches the sink.
  if (auto action = hotkey_action(index, PLAYBACK_PAUSED.load())) PANEL_ACTION_SINK(*action);
}

// SIGTERM must stay last: it can end the process at once, and the marker and gate line have to be
// out by then. No failure on the way stops the later steps.
void quit_engine(const std::optional<std::string>& data_dir, const std::string& gate) {
  stderr_line("kestarad: quit from the menu bar");
  if (data_dir) {
    std::error_code ignored;
    // An error here is not printed; if the directory is missing as a result, the open below fails
    // and reports it.
    std::filesystem::create_directories(*data_dir, ignored);
    const std::string marker = paths::join(*data_dir, "quit_requested");
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
      stderr_line("kestarad: could not write the quit marker " + marker + ": " +
                  std::generic_category().message(errno));
    else
      ::close(fd);
  }
  (void)launcher::send_gate_line(gate, "quit\n");
  ::kill(::getpid(), SIGTERM);
}

}  // namespace process
