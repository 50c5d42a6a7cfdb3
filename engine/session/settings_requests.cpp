/*
 * Brings a running session into line with new settings and reports on the engine's process.
 * set_config validates, lets the helpers compare old and new while state.config still holds the
 * old record, then stores the new one and runs the steps that depend on it. It works inside the
 * caller's locked section and collects events for the caller, whereas change_autostart opens a
 * section of its own once the platform call has succeeded.
 */
#include "engine/session/settings_requests.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <utility>

#include "engine/session/blocking.h"
#include "engine/session/bridge.h"
#include "engine/session/screen_share_mode.h"
#include "engine/session/smart_pause.h"
#include "engine/session/snapshot.h"
#include "engine/session/timer_handlers.h"

namespace session {
namespace {

json::Value screen_value(const ScreenInfo& screen) {
  return json::Value{{"height_px", screen.height_px}, {"id", screen.id},
                     {"name", screen.name},           {"refresh_hz", screen.refresh_hz},
                     {"scale", screen.scale},         {"width_px", screen.width_px}};
}

// Screen-share mode starts afresh when sharing is switched on or its wallpaper changes.
void restart_screen_share(SessionState& state, const DaemonConfig& old, const DaemonConfig& now) {
  if ((!old.screen_share_enabled && now.screen_share_enabled) ||
      old.screen_share_wallpaper != now.screen_share_wallpaper) {
    state.screen_share_dismissed = false;
    state.screen_share_failed.reset();
  }
}

// A moved location or weather switched off empties the weather cache; a location is also copied
// into the smart store. True when the weather task must look again.
bool follow_weather(SessionState& state, const DaemonConfig& old, const DaemonConfig& now) {
  const bool moved = old.weather_location != now.weather_location;
  if (moved || !now.weather_enabled) {
    state.weather.reset();
    state.weather_fetched_at.reset();
    state.weather_note.reset();
    ++state.weather_epoch;
  }
  // Runs for a removed location as well, which clears the store's copy. An unchanged location is
  // copied again on each settings change, so the store cannot drift from the settings.
  if (moved || now.weather_location) {
    state.smart_store.weather_location = now.weather_location;
    if (state.data_dir) smart::save_after_change(state.smart_store, *state.data_dir, state.log);
  }
  // Moving the location while weather is off gives false, and so does a change that leaves both
  // the switch and the location alone.
  return now.weather_enabled && (moved || !old.weather_enabled);
}

// The overlay is drawn from these settings.
bool overlay_look_differs(const DaemonConfig& old, const DaemonConfig& now) {
  return old.overlay_style_pomodoro != now.overlay_style_pomodoro ||
         old.ring_color != now.ring_color || old.overlay_screen != now.overlay_screen ||
         old.overlay_on_lock != now.overlay_on_lock;
}

}  // namespace

double round_half_away(double value, int decimals) {
  // std::round takes halves away from zero on both sides, so -2.5 at 0 decimals becomes -3.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

json::Value system_report(Platform& platform) {
  const ProcStats stats = platform.proc_stats();
  const std::string engine = platform.engine_name();
  json::Value screens = json::Value::array();
  for (const ScreenInfo& screen : platform.screen_infos()) screens.push_back(screen_value(screen));
  // cpu_pct is null when the platform has no reading, which keeps it apart from a measured 0.
  return json::Value{
      {"cpu_pct", stats.cpu_pct ? json::Value(round_half_away(*stats.cpu_pct, 1)) : json::Value()},
      {"engine", engine},
      {"pid", static_cast<std::uint64_t>(::getpid())},
      {"ram_mb", round_half_away(stats.ram_mb, 0)},
      {"screens", std::move(screens)},
  };
}

Result<json::Value> set_config(Session& session, SessionState& state, DaemonConfig config,
                               WallClockTime now, std::vector<Event>& events) {
  if (auto valid = config.validate(); !valid) return Err(valid.error());
  if (config.fps_cap != state.config.fps_cap) state.video.set_fps_cap(config.fps_cap);
  // This and the next three steps need the old settings, so they must stay above the move into
  // state.config.
  const bool was_busy_pausing = state.config.pause_on_busy;
  const bool redraw_overlay = overlay_look_differs(state.config, config);
  restart_screen_share(state, state.config, config);
  const bool look_again = follow_weather(state, state.config, config);
  state.config = std::move(config);
  // Notified only once the new settings are stored, so the woken task does not work from the old
  // location or switch.
  if (look_again) state.weather_wake->notify_one();
  publish_hotkeys(*session.cells, state.config.hotkeys);
  // lift_busy_pause resets the detector by looking at the stored pause_on_busy, so it has to
  // follow the assignment.
  if (was_busy_pausing && !state.config.pause_on_busy) {
    lift_busy_pause(state);
    // Tests the raw reasons: while another one remains, such as a locked screen, no Active status
    // is announced.
    if (state.pause_reasons.empty())
      events.push_back(Event{Event::StateChanged{PlaybackStatus::from_reasons({})}});
  }
  if (redraw_overlay) refresh_overlay(state, now);
  save_settings(state);
  // Reads the new switch and wallpaper from state.config, and relies on restart_screen_share
  // having cleared an old failure or dismissal that would otherwise keep the mode off.
  for (Event& event : screen_share_sync(state)) events.push_back(std::move(event));
  return json::Value{{"config", state.config.to_value()},
                     {"hotkeys", hotkey_report(state.config.hotkeys).to_value()}};
}

void save_settings(const SessionState& state) {
  if (!state.data_dir) return;
  if (auto saved = state.config.save(*state.data_dir); !saved)
    state.log(fmt::format("kestarad: saving config to {} failed: {}", *state.data_dir,
                          saved.error().message()));
}

asio::awaitable<Result<void>> change_autostart(Session& session, bool on) {
  Platform& platform = *session.platform;
  // The lambda borrows platform and on by reference; both live in this coroutine's frame, which
  // lasts until the awaited call is done.
  auto changed = co_await run_blocking([&] { return platform.set_autostart(on); });
  if (!changed) co_return Err(changed.error());
  publish_autostart(*session.cells, on);
  co_await change_and_broadcast(session, [](SessionState& state) {
    return std::vector<Event>{effective_state_changed(state)};
  });
  co_return Result<void>();
}

Event effective_state_changed(const SessionState& state) {
  return Event{Event::StateChanged{PlaybackStatus::from_reasons(effective_pause_reasons(state))}};
}

}  // namespace session
