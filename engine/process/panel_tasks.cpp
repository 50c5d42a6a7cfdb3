/*
 * Two coroutines feed the panel: one applies each newly published state, the other refreshes the
 * panel a while after a wallpaper is applied. The paused flag that the hotkeys read is written on
 * the first path.
 */
#include "engine/process/panel_tasks.h"

#include <chrono>
#include <variant>

#include "engine/process/native/audio_probe.h"

namespace process {

void Panel::ensure_probed(const std::string& path) { audio_probe::ensure_probed(path); }

void apply_panel_state(Panel& panel, const session::PanelState& state) {
  PLAYBACK_PAUSED = state.pause_reasons.has_value();
  panel.replace_model(state);
  if (state.current && state.current->kind == MediaKind::Video)
    panel.ensure_probed(state.current->path);
  panel.playback_changed(state.pause_reasons);
}

asio::awaitable<void> panel_state_task(
    std::shared_ptr<Panel> panel,
    std::shared_ptr<session::WatchCell<session::PanelState>> published) {
  // Starts from the version already published, so that value is not applied, only later ones.
  std::uint64_t seen = published->get().version;
  for (;;) {
    co_await published->changed(seen);
    auto latest = published->get();
    seen = latest.version;
    apply_panel_state(*panel, latest.value);
  }
}

asio::awaitable<void> panel_refresh_task(std::shared_ptr<Panel> panel,
                                         session::BroadcastReceiver<Event> events,
                                         std::shared_ptr<session::SessionClock> clock) {
  for (;;) {
    auto received = co_await events.recv();
    if (std::holds_alternative<session::ChannelClosed>(received)) co_return;
    const auto* event = std::get_if<Event>(&received);
    if (event == nullptr || !std::holds_alternative<Event::WallpaperApplied>(event->variant))
      continue;
    // The wait sits inside the loop, so events 100 ms apart refresh at about 800 and 1600 ms.
    co_await clock->sleep_until(clock->now().steady + std::chrono::milliseconds(800));
    panel->refresh_panel();
  }
}

}  // namespace process
