#pragma once
// The menu-bar panel's buttons and the global hotkeys end in one `PanelAction` each, handed on
// the main thread to two process-wide, once-set handlers: `PANEL_ACTION_SINK` and `HOTKEY_SINK`.
// Play and pause become user events, the process's own actions (open the app, start at login,
// quit) are done on the spot, everything else goes to the session's panel command task.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/media.h"
#include "engine/platform.h"

namespace process {

struct PanelAction {
  enum class Kind {
    Pause,
    Resume,
    Next,
    Previous,
    Shuffle,
    Restart,
    Speed,
    Favorite,
    ApplyRecent,
    BusyPause,
    Audio,
    Timer,
    TimerSkip,
    TimerStop,
    ChooseScene,
    OpenView,
    OpenApp,
    ToggleLogin,
    Quit,
  };
  PanelAction(Kind k = Kind::Pause) : kind(k) {}  // NOLINT: a kind alone is an action

  Kind kind;
  double speed = 1;                   // Speed
  std::optional<WallpaperItem> item;  // ApplyRecent
  std::uint8_t timer_mode = 0;        // Timer: 0 "discreet", 1 "study"
  std::optional<std::string> scene;   // ChooseScene: none = automatic
  std::string view;                   // OpenView

  bool operator==(const PanelAction&) const = default;
};

// A process-wide handler that is set once; later sets are dropped. Calls before the set are
// dropped too.
template <class T>
class OnceSink {
 public:
  bool set(std::function<void(T)> handler) {
    auto* fresh = new std::function<void(T)>(std::move(handler));
    std::function<void(T)>* none = nullptr;
    if (handler_.compare_exchange_strong(none, fresh)) return true;
    delete fresh;
    return false;
  }
  void operator()(T value) const {
    if (auto* handler = handler_.load()) (*handler)(std::move(value));
  }

 private:
  std::atomic<std::function<void(T)>*> handler_{nullptr};  // never freed once set
};

inline OnceSink<PanelAction> PANEL_ACTION_SINK;
inline OnceSink<std::uint8_t> HOTKEY_SINK;

// Where the handler sends what it does not do itself. An empty route drops the action.
struct PanelRoutes {
  Sender<PowerEvent> user_events;              // the session's user events (pause and resume)
  Sender<PanelAction> tray_commands;           // the session's panel command task
  std::function<void()> open_app;              // the app's window
  std::function<void(std::string)> open_view;  // one of the app's views, by its link
  std::function<void()> toggle_login;          // start at login
  std::function<void()> quit;                  // the quit sequence

  // The engine's routes: the launcher, start at login and `quit_engine`; the two session routes
  // stay empty until the session hands its channels over.
  static PanelRoutes engine();
};

void handle_panel_action(const PanelAction& action, const PanelRoutes& routes);

// The action of hotkey `index` (0 to 4) with playback paused or not; none for another index.
std::optional<PanelAction> hotkey_action(std::uint8_t index, bool paused);
// Passes the hotkey's action to `PANEL_ACTION_SINK`, reading `PLAYBACK_PAUSED`.
void on_hotkey(std::uint8_t index);

// Quitting from the panel: the line, the marker "quit_requested" in `data_dir` (its failure
// printed), "quit\n" to the app's gate, then SIGTERM to ourselves. Start at login is untouched.
void quit_engine(const std::optional<std::string>& data_dir, const std::string& gate);

}  // namespace process
