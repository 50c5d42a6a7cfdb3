/*
 * Carries traffic both ways between the panel's side and the session through the shared cells.
 * Inward, the senders look up a queue cell and push onto it without touching the session lock.
 * Outward, a PanelState is built from the locked state, first at installation and later by
 * republish_panel, which compares it with the published one. A cell that is not filled yet reads
 * as null: the senders and republish_panel then do nothing, and autostart_state answers unknown.
 */
#include "engine/session/bridge.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cfloat>
#include <cmath>
#include <utility>

#include "common/text/utf8.h"
#include "engine/session/sync/spawn.h"
#include "engine/session/tray_loop.h"

namespace session {
namespace {

SceneEffect scene_effect(const Scene& scene) {
  SceneEffect effect;
  // A speed of 1.0 counts as no change and stays unset, while 1.5 is kept.
  if (scene.speed && std::abs(*scene.speed - 1.0) > DBL_EPSILON) effect.speed = scene.speed;
  effect.changes_wallpaper = !std::holds_alternative<SceneSource::Keep>(scene.source.variant);
  if (scene.overlay) {
    // Other overlay kinds leave overlay_class at its default.
    if (std::holds_alternative<Overlay::Ring>(scene.overlay->variant)) effect.overlay_class = 0;
    if (std::holds_alternative<Overlay::BigTimer>(scene.overlay->variant)) effect.overlay_class = 1;
  }
  return effect;
}

// The current item's title, then each history item's, oldest first; paths without one skipped.
std::vector<std::pair<std::string, std::string>> titles(const SessionState& state) {
  std::vector<std::pair<std::string, std::string>> out;
  // The title is looked up by the raw path, while the entry stores the path decoded to text.
  const auto add = [&](const WallpaperItem& item) {
    if (auto title = state.panel_ui.title_for(item.path))
      out.emplace_back(text::decode_lossy(item.path), std::string(*title));
  };
  if (state.current) add(*state.current);
  for (const WallpaperItem& item : state.history) add(item);
  return out;
}

bool same_effect(const SceneEffect& a, const SceneEffect& b) {
  // Presence is compared before the values, so when a.speed is set here b.speed is set too and can
  // be dereferenced.
  return a.changes_wallpaper == b.changes_wallpaper && a.overlay_class == b.overlay_class &&
         a.speed.has_value() == b.speed.has_value() && (!a.speed || *a.speed == *b.speed);
}

template <class T, class Same>
bool same_list(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  // The four-iterator form also compares lengths, so a list that is merely a prefix of the other
  // is unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

}  // namespace

asio::awaitable<void> install_tray_bridge(std::shared_ptr<Session> session) {
  ProcessCells& cells = *session->cells;
  auto commands = std::make_shared<AsyncQueue<TrayCommand>>();
  // The loop of a second installation must end at once: nobody can send to its queue.
  if (!cells.fill(&ProcessCells::tray_commands, commands)) commands->close();

  const WallClockTime now = session->platform->now();
  auto panel = co_await session->state.locked(
      [&](SessionState& state) { return build_panel_state(state, now, autostart_state(cells)); });
  cells.fill(&ProcessCells::panel_state, std::make_shared<WatchCell<PanelState>>(std::move(panel)));
  auto hotkeys =
      co_await session->state.locked([](SessionState& state) { return state.config.hotkeys; });
  cells.fill(&ProcessCells::hotkey_config,
             std::make_shared<WatchCell<HotkeyConfig>>(std::move(hotkeys)));

  // Started last, so panel_state is filled before the loop can republish it.
  spawn_logged(co_await asio::this_coro::executor, tray_command_loop(session, commands),
               "tray commands");
}

void send_tray_command(ProcessCells& cells, TrayCommand command) {
  if (auto queue = cells.read(&ProcessCells::tray_commands)) queue->send(std::move(command));
}

void send_user_event(ProcessCells& cells, PowerEvent::Kind kind, std::uint8_t value) {
  if (auto queue = cells.read(&ProcessCells::user_events)) queue->send(PowerEvent{kind, value});
}

void publish_autostart(ProcessCells& cells, bool on) {
  // fill leaves an existing cell alone, so the first call creates it and later ones reuse it;
  // either way the read below finds a cell to set.
  cells.fill(&ProcessCells::autostart,
             std::make_shared<WatchCell<std::uint8_t>>(kAutostartUnknown));
  cells.read(&ProcessCells::autostart)->set(on ? 1 : 0);
}

std::uint8_t autostart_state(ProcessCells& cells) {
  const auto cell = cells.read(&ProcessCells::autostart);
  return cell ? cell->get().value : kAutostartUnknown;
}

void publish_hotkeys(ProcessCells& cells, const HotkeyConfig& hotkeys) {
  if (auto cell = cells.read(&ProcessCells::hotkey_config)) cell->set(hotkeys);
}

PanelState build_panel_state(const SessionState& state, WallClockTime now, std::uint8_t autostart) {
  PanelState panel;
  panel.config = state.config;
  panel.timer = state.timer.snapshot(now);
  // History is kept oldest first, so x, y, z becomes z, y, x here, newest first.
  panel.recent.assign(state.history.rbegin(), state.history.rend());
  panel.favorites = state.favorites.paths;
  for (const Scene& scene : state.scenes.store().scenes) {
    // Both lists grow together, so scene_effects[i] belongs to scenes[i]; keep the two pushes
    // paired.
    panel.scenes.emplace_back(scene.id, scene.name);
    panel.scene_effects.push_back(scene_effect(scene));
  }
  panel.titles = titles(state);
  panel.current = state.current;
  panel.active_scene = state.scenes.active();
  panel.base_scene = state.scenes.rules().base;
  panel.language = state.panel_ui.language;
  // An empty set leaves the panel's field at its default.
  if (!state.pause_reasons.empty()) panel.pause_reasons = state.pause_reasons;
  panel.speed = state.speed;
  panel.shuffle = state.shuffle;
  panel.audio = state.audio;
  // True for a default rotation as well as for a per-screen one.
  panel.has_rotation = state.rotation.default_.has_value() || !state.rotation.per_screen.empty();
  panel.autostart = autostart;
  return panel;
}

bool same_panel(const PanelState& a, const PanelState& b) {
  // Two absent items are equal and are not dereferenced; one absent and one present differ.
  const bool same_current = a.current.has_value() == b.current.has_value() &&
                            (!a.current || same_item(*a.current, *b.current));
  return a.config == b.config && a.timer == b.timer && same_list(a.recent, b.recent, same_item) &&
         a.favorites == b.favorites && a.scenes == b.scenes &&
         same_list(a.scene_effects, b.scene_effects, same_effect) && a.titles == b.titles &&
         same_current && a.active_scene == b.active_scene && a.base_scene == b.base_scene &&
         a.language == b.language && a.pause_reasons == b.pause_reasons && a.speed == b.speed &&
         a.shuffle == b.shuffle && a.audio == b.audio && a.has_rotation == b.has_rotation &&
         a.autostart == b.autostart;
}

asio::awaitable<void> republish_panel(Session& session) {
  const auto cell = session.cells->read(&ProcessCells::panel_state);
  if (!cell) co_return;
  // Autostart and the time are read before the lock is taken, so the locked section has just the
  // state to copy.
  const std::uint8_t autostart = autostart_state(*session.cells);
  const WallClockTime now = session.platform->now();
  auto fresh = co_await session.state.locked(
      [&](SessionState& state) { return build_panel_state(state, now, autostart); });
  // Only the tray command loop publishes, one republication at a time, so nothing can slip in
  // between the comparison and the replacement.
  if (same_panel(cell->get().value, fresh)) co_return;
  cell->set(std::move(fresh));
}

}  // namespace session

namespace session {

std::shared_ptr<ProcessCells> program_cells() {
  // Built on the first call, with the thread-safe initialization the language gives local statics;
  // later calls share the same cells.
  static const auto cells = std::make_shared<ProcessCells>();
  return cells;
}

}  // namespace session
