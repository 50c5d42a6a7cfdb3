#include "engine/session/snapshot.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/protocol/records.h"
#include "engine/session/sync/watch_cell.h"

namespace session {
namespace {

// The registration report of the hotkey task; empty until its first publication.
WatchCell<std::optional<HotkeyReport>>& hotkey_status() {
  static WatchCell<std::optional<HotkeyReport>> cell;
  return cell;
}

// The last result of `build(source)`, built again only when the source differs from the one it was
// built from. Kept per thread; the snapshot is built on the session thread. Answering every
// `get_state` by rebuilding the settings, the scene list and the shortcut report, which change
// seldom, was most of the snapshot's cost.
template <class Source, class Built>
class Memo {
 public:
  template <class Build>
  const Built& get(const Source& source, Build build) {
    if (!source_ || !(*source_ == source)) {
      built_ = build(source);
      source_ = source;
    }
    return built_;
  }

 private:
  std::optional<Source> source_;
  Built built_{};
};

// A record's socket form. Paths reach the state only as valid UTF-8 (store files and frames are
// checked or repaired), so the checked form does not fail in practice; should it, the unchecked
// form goes out and the reply writer repairs the text.
template <class Record>
json::Value socket_form(const Record& record) {
  if (auto value = record.to_value()) return std::move(*value);
  return json::sorted(record.to_json());
}

json::Value items_value(const std::vector<WallpaperItem>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push_back(socket_form(item));
  return out;
}

json::Value item_map_value(const std::map<ScreenId, WallpaperItem>& items) {
  json::Value out = json::Value::object();
  for (const auto& [screen, item] : items) out[screen] = socket_form(item);
  return out;
}

json::Value optional_value(const auto& record) {
  return record ? socket_form(*record) : json::Value();
}

json::Value smart_value(const SessionState& state) {
  json::Value active = json::Value::array();
  for (const auto& playlist : state.smart_store.playlists)
    if (playlist.active) active.push_back(playlist.id);
  return json::Value{{"active_playlists", std::move(active)},
                     {"weather_enabled", state.config.weather_enabled}};
}

json::Value screens_value(const SessionState& state) {
  json::Value out = json::Value::array();
  if (auto ids = state.workspace->screen_ids())
    for (const auto& id : *ids) out.push_back(id);
  return out;
}

}  // namespace

json::Value state_snapshot(const SessionState& state, WallClockTime now, std::uint8_t autostart) {
  json::Value out = json::Value::object();
  out["appearance"] = json::Value{{"dark", state.dark}};
  out["audio"] = state.audio;
  out["autostart"] = autostart > 1 ? json::Value() : json::Value(autostart == 1);
  thread_local Memo<DaemonConfig, json::Value> config;
  out["config"] = config.get(state.config, [](const DaemonConfig& c) { return c.to_value(); });
  out["current"] = optional_value(state.current);
  out["downloads"] = protocol::downloads_to_value(state.downloads.jobs());
  out["favorites"] = state.favorites.paths;
  json::Value gravities = json::Value::object();
  for (const auto& [screen, fit] : state.gravities) gravities[screen] = std::string(to_string(fit));
  out["gravities"] = std::move(gravities);
  out["history"] = items_value({state.history.rbegin(), state.history.rend()});
  out["hotkey_backend"] = hotkey_backend_value();
  out["hotkeys"] = hotkey_report(state.config.hotkeys).to_value();
  out["lock_screen"] = socket_form(state.lock_screen);
  out["on_battery"] = state.on_battery;
  out["per_screen"] = item_map_value(state.per_screen);
  out["playback"] = PlaybackStatus::from_reasons(state.pause_reasons).to_value();
  out["rotation"] = optional_value(state.rotation.default_);
  out["rotations"] = socket_form(state.rotation);
  out["scene"] = state.scenes.to_value();
  thread_local Memo<std::vector<Scene>, json::Value> scenes;
  out["scenes"] = scenes.get(state.scenes.store().scenes, protocol::scene_list_to_value);
  out["screen_share_active"] = state.screen_share_active;
  out["screens"] = screens_value(state);
  out["shuffle"] = state.shuffle;
  out["smart"] = smart_value(state);
  out["speed"] = std::isfinite(state.speed) ? json::Value(state.speed) : json::Value();
  out["static_wallpaper"] = nullptr;
  const auto timer = state.timer.snapshot(now);
  out["timer"] = timer ? timer->to_value() : json::Value();
  out["tray_icon"] = tray_status_value();
  return out;
}

HotkeyReport hotkey_report(const HotkeyConfig& settings) {
  thread_local Memo<HotkeyConfig, HotkeyReport> classified;
  HotkeyReport report = classified.get(settings, HotkeyReport::classify);
  const auto published = hotkey_status().get().value;
  if (!published) return report;
  for (std::size_t slot = 0; slot < report.entries.size(); ++slot)
    if (published->entries[slot].spec == report.entries[slot].spec)
      report.entries[slot].status = published->entries[slot].status;
  return report;
}

void publish_hotkey_status(HotkeyReport report) { hotkey_status().set(std::move(report)); }

json::Value tray_status_value() { return nullptr; }

json::Value hotkey_backend_value() { return nullptr; }

}  // namespace session
