#include "engine/session/snapshot.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/writer.h"
#include "engine/protocol/records.h"
#include "engine/protocol/reply.h"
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
// `get_state` by rebuilding and writing the settings, the scene list and the shortcut report,
// which change seldom, was most of the snapshot's cost.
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

std::string state_snapshot(const SessionState& state, WallClockTime now, std::uint8_t autostart) {
  std::string out = "{";
  // Members go out in ascending byte order of their keys, as a sorted object writes them.
  const auto member = [&out](std::string_view key) {
    if (out.size() > 1) out += ',';
    json::append_quoted(out, key);
    out += ':';
  };
  const auto value = [&](std::string_view key, const json::Value& v) {
    member(key);
    protocol::write_value(out, v);
  };
  const auto written = [](const json::Value& v) {
    std::string text;
    protocol::write_value(text, v);
    return text;
  };
  value("appearance", json::Value{{"dark", state.dark}});
  value("audio", state.audio);
  value("autostart", autostart > 1 ? json::Value() : json::Value(autostart == 1));
  thread_local Memo<DaemonConfig, std::string> config;
  member("config");
  out += config.get(state.config, [&](const DaemonConfig& c) { return written(c.to_value()); });
  value("current", optional_value(state.current));
  value("downloads", protocol::downloads_to_value(state.downloads.jobs()));
  value("favorites", state.favorites.paths);
  json::Value gravities = json::Value::object();
  for (const auto& [screen, fit] : state.gravities) gravities[screen] = std::string(to_string(fit));
  value("gravities", gravities);
  value("history", items_value({state.history.rbegin(), state.history.rend()}));
  value("hotkey_backend", hotkey_backend_value());
  thread_local Memo<HotkeyReport, std::string> hotkeys;
  member("hotkeys");
  out += hotkeys.get(hotkey_report(state.config.hotkeys),
                     [&](const HotkeyReport& report) { return written(report.to_value()); });
  value("lock_screen", socket_form(state.lock_screen));
  value("on_battery", state.on_battery);
  value("per_screen", item_map_value(state.per_screen));
  value("playback", PlaybackStatus::from_reasons(state.pause_reasons).to_value());
  value("rotation", optional_value(state.rotation.default_));
  value("rotations", socket_form(state.rotation));
  value("scene", state.scenes.to_value());
  thread_local Memo<std::vector<Scene>, std::string> scenes;
  member("scenes");
  out += scenes.get(state.scenes.store().scenes, [&](const std::vector<Scene>& list) {
    return written(protocol::scene_list_to_value(list));
  });
  value("screen_share_active", state.screen_share_active);
  value("screens", screens_value(state));
  value("shuffle", state.shuffle);
  value("smart", smart_value(state));
  value("speed", std::isfinite(state.speed) ? json::Value(state.speed) : json::Value());
  value("static_wallpaper", nullptr);
  const auto timer = state.timer.snapshot(now);
  value("timer", timer ? timer->to_value() : json::Value());
  value("tray_icon", tray_status_value());
  out += '}';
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
