#pragma once
// The bridge from the session's published `session::PanelState` to the menu-bar panel:
// `PLAYBACK_PAUSED`, which the play/pause action and the pause hotkey read on the main thread, and
// the two panel tasks.

#include <asio/awaitable.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/media.h"
#include "engine/core/pause.h"
#include "engine/protocol/reply.h"
#include "engine/session/process_cells.h"
#include "engine/session/sync/broadcast.h"
#include "engine/session/sync/clock.h"
#include "engine/session/sync/watch_cell.h"

namespace process {

// True while playback is paused; written on a runtime thread, read on the main thread.
inline std::atomic<bool> PLAYBACK_PAUSED{false};

// The menu-bar panel as the panel tasks use it.
class Panel {
 public:
  virtual ~Panel() = default;

  // Replaces the panel model's fields with the state's.
  virtual void replace_model(const session::PanelState& state) = 0;
  // Probes the video's audio once per file, on a thread of its own.
  virtual void ensure_probed(const std::string& path);
  // Updates the status item; the pause reasons, or none while playing.
  virtual void playback_changed(const std::optional<PauseReasons>& paused) = 0;
  // Rebuilds the panel and waits for it; pump failures are ignored.
  virtual void refresh_panel() = 0;
};

// Where the desktop has no menu-bar panel (X11): nothing to show or refresh, and no audio probe,
// whose answers only the panel reads. `apply_panel_state` still keeps `PLAYBACK_PAUSED` current.
class NoPanel final : public Panel {
 public:
  void replace_model(const session::PanelState&) override {}
  void ensure_probed(const std::string&) override {}
  void playback_changed(const std::optional<PauseReasons>&) override {}
  void refresh_panel() override {}
};

// Hands one published state to the panel, in this order: PLAYBACK_PAUSED, the model, the audio
// probe of a current video, the status item.
void apply_panel_state(Panel& panel, const session::PanelState& state);

// Applies every new value of `published`, the latest when several came at once.
asio::awaitable<void> panel_state_task(
    std::shared_ptr<Panel> panel,
    std::shared_ptr<session::WatchCell<session::PanelState>> published);

// Refreshes the panel 800 ms after each applied wallpaper, once per event; events that come
// meanwhile wait their turn. Other events and lost ones are skipped; ends when the channel closes.
asio::awaitable<void> panel_refresh_task(std::shared_ptr<Panel> panel,
                                         session::BroadcastReceiver<Event> events,
                                         std::shared_ptr<session::SessionClock> clock);

}  // namespace process
