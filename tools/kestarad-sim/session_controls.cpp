/*
 * Turns one text line into an action on the running session or its fakes and gives back the text
 * answer. The line is split into words that stay views into it, so arguments with blanks can be
 * cut from the original text. Commands that must wait for the session poll its pass counters from
 * a coroutine; the others are tried afterwards in a plain function that answers at once. Queries
 * read the published cells, build JSON and answer with an error while the bridge is not installed.
 * A line that fits no command is left to the caller.
 */
#include "session_controls.h"

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/json/writer.h"
#include "engine/panel/panel_layout.h"
#include "engine/session/bridge.h"

namespace sim {
namespace {

using session::TrayCommand;

// The rest of `line` from `word` on, blanks included (the words are views into the line).
std::string rest(std::string_view line, std::string_view word) {
  // The pointer difference is the word's offset, so `word` must point into `line` itself and not
  // into a copy. In "tray choose-scene my scene" the third word starts at 18, which gives "my
  // scene".
  return std::string(line.substr(word.data() - line.data()));
}

std::optional<double> decimal(std::string_view word) {
  double value = 0;
  const auto [end, failed] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The number has to fill the whole word: "1.5" gives 1.5, while "1.5x" and an empty word give
  // none.
  if (failed != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Reads w[1] unchecked, so the caller must pass at least two words. Commands without an argument
// need exactly two: "tray next now" matches nothing and ends in the unknown-command error, which
// quotes "next now".
Result<TrayCommand> tray_command(const std::vector<std::string_view>& w, std::string_view line) {
  const std::string_view name = w[1];
  const bool bare = w.size() == 2;
  if (name == "next" && bare) return TrayCommand{TrayCommand::Next{}};
  if (name == "previous" && bare) return TrayCommand{TrayCommand::Previous{}};
  if (name == "toggle-shuffle" && bare) return TrayCommand{TrayCommand::ToggleShuffle{}};
  if (name == "restart" && bare) return TrayCommand{TrayCommand::Restart{}};
  if (name == "toggle-favorite" && bare) return TrayCommand{TrayCommand::ToggleFavorite{}};
  if (name == "toggle-busy-pause" && bare) return TrayCommand{TrayCommand::ToggleBusyPause{}};
  if (name == "toggle-audio" && bare) return TrayCommand{TrayCommand::ToggleAudio{}};
  if (name == "timer-skip" && bare) return TrayCommand{TrayCommand::TimerSkip{}};
  if (name == "timer-stop" && bare) return TrayCommand{TrayCommand::TimerStop{}};
  if (name == "toggle-autostart" && bare) return TrayCommand{TrayCommand::ToggleAutostart{}};
  if (name == "refresh" && bare) return TrayCommand{TrayCommand::Refresh{}};
  if (name == "choose-scene") {
    if (bare) return TrayCommand{TrayCommand::ChooseScene{}};
    return TrayCommand{TrayCommand::ChooseScene{rest(line, w[2])}};
  }
  if (name == "set-speed" && w.size() == 3) {
    if (auto rate = decimal(w[2])) return TrayCommand{TrayCommand::SetSpeed{*rate}};
    return Err(fmt::format("not a rate: {}", w[2]));
  }
  if (name == "toggle-favorite-path" && w.size() >= 3)
    return TrayCommand{TrayCommand::ToggleFavoritePath{rest(line, w[2])}};
  // The kind is matched with its capital letter, and the path is all that follows it: "tray
  // apply-recent Video /a b.mp4" gives the path "/a b.mp4".
  if (name == "apply-recent" && w.size() >= 4 && (w[2] == "Video" || w[2] == "Image")) {
    const auto kind = w[2] == "Video" ? MediaKind::Video : MediaKind::Image;
    return TrayCommand{TrayCommand::ApplyRecent{WallpaperItem{rest(line, w[3]), kind}}};
  }
  if (name == "timer-toggle" && w.size() == 3 && (w[2] == "discreet" || w[2] == "study"))
    return TrayCommand{
        // Only "study" and "discreet" get this far, so whatever is not the first is the second.
        TrayCommand::TimerToggle{w[2] == "study" ? TimerMode::Study : TimerMode::Discreet}};
  return Err(fmt::format("unknown tray command: {}", rest(line, w[1])));
}

// Waits, 10 s of real time at most, until `counter` reaches `target`.
asio::awaitable<bool> reached(const std::atomic<std::uint64_t>& counter, std::uint64_t target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // The counter is tested before the deadline, so a target already met returns true without any
  // wait, even a target of 0.
  while (counter.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    // The short timer suspends the coroutine instead of blocking the thread, so tasks on the same
    // executor can run and move the counter on.
    pause.expires_after(std::chrono::milliseconds(1));
    // as_tuple hands a failed or cancelled wait back as an error code instead of an exception. The
    // code is dropped, since the loop tests counter and deadline again anyway.
    co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  co_return true;
}

// An item that cannot be converted becomes a default json::Value, so one bad entry does not spoil
// the whole answer and the list keeps its length.
json::Value item_value(const WallpaperItem& item) {
  auto value = item.to_value();
  return value ? std::move(*value) : json::Value();
}

template <class T, class F>
json::Value optional_value(const std::optional<T>& value, F to_value) {
  return value ? json::Value(to_value(*value)) : json::Value();
}

// Builds the "state" object field by field. Absent optionals stay in it as a default json::Value,
// so the set of keys is the same for each state.
json::Value panel_value(const session::PanelState& panel) {
  const auto same = [](const auto& v) { return v; };
  json::Value state = json::Value::object();
  state["config"] = panel.config.to_value();
  state["timer"] = optional_value(panel.timer, [](const auto& t) { return t.to_value(); });
  state["current"] = optional_value(panel.current, item_value);
  state["recent"] = json::Value::array();
  for (const auto& item : panel.recent) state["recent"].push_back(item_value(item));
  state["favorites"] = panel.favorites;
  state["scenes"] = json::Value::array();
  for (const auto& [id, name] : panel.scenes)
    state["scenes"].push_back(json::Value{{"id", id}, {"name", name}});
  state["scene_effects"] = json::Value::array();
  for (const auto& effect : panel.scene_effects)
    state["scene_effects"].push_back(json::Value{
        {"changes_wallpaper", effect.changes_wallpaper},
        {"overlay_class", effect.overlay_class},
        {"speed", optional_value(effect.speed, same)},
    });
  state["titles"] = json::Value::array();
  for (const auto& [path, title] : panel.titles)
    state["titles"].push_back(json::Value{{"path", path}, {"title", title}});
  // No reasons at all and an empty set of reasons stay distinct: the first gives a default value,
  // the second an empty array.
  state["pause_reasons"] = optional_value(panel.pause_reasons, [](const PauseReasons& reasons) {
    json::Value words = json::Value::array();
    for (const PauseReason reason : reasons) words.push_back(std::string(to_string(reason)));
    return words;
  });
  state["active_scene"] = optional_value(panel.active_scene, same);
  state["base_scene"] = optional_value(panel.base_scene, same);
  state["language"] = optional_value(panel.language, same);
  state["speed"] = panel.speed;
  state["shuffle"] = panel.shuffle;
  state["audio"] = panel.audio;
  state["has_rotation"] = panel.has_rotation;
  state["autostart"] = panel.autostart;
  return state;
}

// A value that cannot be written turns into an error answer instead of an empty success.
std::string line_of(const json::Value& value) {
  auto text = json::write_compact(value);
  return text ? ok(*text + "\n") : error(text.error());
}

std::string panel(Controls& controls) {
  const auto cell = controls.session->cells->read(&session::ProcessCells::panel_state);
  if (!cell) return error("the bridge is not installed");
  // State and version come from the same get, so the version printed belongs to the state beside
  // it.
  const auto published = cell->get();
  return line_of(
      json::Value{{"state", panel_value(published.value)}, {"version", published.version}});
}

// The label texts the tray panel would draw for the published state, measured without fonts.
std::string panel_texts(Controls& controls) {
  const auto cell = controls.session->cells->read(&session::ProcessCells::panel_state);
  if (!cell) return error("the bridge is not installed");
  const session::PanelState state = cell->get().value;
  panel::ApproximateMeasurer measurer;
  // The time is read once from the simulator's clock and captured below, so the whole layout is
  // built for one moment.
  const auto wall = controls.clock->now().wall;
  // The layout gets its outside facts through these callbacks. The stubs give no text, no
  // thumbnail and an unknown audio verdict, so the result depends on the published state, the
  // clock and the process environment.
  const panel::LayoutSources sources{
      measurer,
      [](const WallpaperItem&) -> std::optional<std::string> { return std::nullopt; },
      [](const std::string&, int, int) -> std::optional<panel::Thumbnail> { return std::nullopt; },
      [](const std::string&) { return panel::AudioVerdict::Unknown; },
      overlay::process_environment(),
      [wall] {
        // The cast cuts fractions off: 1.9 s after the epoch becomes 1.
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count());
      },
  };
  // Only an autostart of exactly 1 is passed on as true; other values count as false.
  const auto tree =
      panel::build_panel(panel::model_from_state(state), state.autostart == 1, sources);
  json::Value texts = json::Value::array();
  for (const auto& text : tree.label_texts()) texts.push_back(text);
  return line_of(texts);
}

std::string hotkey_config(Controls& controls) {
  const auto cell = controls.session->cells->read(&session::ProcessCells::hotkey_config);
  if (!cell) return error("the bridge is not installed");
  const auto published = cell->get();
  const HotkeyConfig& keys = published.value;
  return line_of(json::Value{{"hotkeys",
                              {{"pause", keys.pause},
                               {"next", keys.next},
                               {"previous", keys.previous},
                               {"pomodoro", keys.pomodoro},
                               {"study", keys.study}}},
                             {"version", published.version}});
}

// The commands that answer at once; none for an unknown command.
std::optional<std::string> at_once(const std::vector<std::string_view>& w, std::string_view line,
                                   Controls& controls) {
  // Each test includes the word count, so a known name with the wrong number of words also falls
  // through to none: "http-answer 200" without a body is treated like an unknown command.
  auto& platform = *controls.fakes.platform;
  if (w[0] == "http-answer" && w.size() >= 3) {
    const auto status = number(w[1]);
    if (!status) return error(fmt::format("not a status: {}", w[1]));
    // The body is the raw remainder of the line, so blanks inside the JSON survive. A body that
    // does not parse is still answered with ok here; its error goes to the request that takes it.
    controls.http->queue_answer(static_cast<unsigned>(*status), rest(line, w[2]));
    return ok();
  }
  if (w[0] == "http-fail" && w.size() >= 2) {
    controls.http->queue_failure(rest(line, w[1]));
    return ok();
  }
  if (w[0] == "http-delay" && w.size() == 2) {
    const auto ms = number(w[1]);
    if (!ms) return error(fmt::format("not a number of milliseconds: {}", w[1]));
    controls.http->set_delay(std::chrono::milliseconds(*ms));
    return ok();
  }
  if (w[0] == "http-requests" && w.size() == 1) {
    std::string lines;
    // Each request ends in a newline, so no requests give an empty text and two give two lines.
    for (const auto& request : controls.http->requests()) lines += request + "\n";
    return ok(std::move(lines));
  }
  if (w[0] == "user-paused" && w.size() == 2 && (w[1] == "1" || w[1] == "0")) {
    session::send_user_event(*controls.session->cells, PowerEvent::Kind::UserPaused,
                             w[1] == "1" ? 1 : 0);
    return ok();
  }
  if (w[0] == "panel" && w.size() == 1) return panel(controls);
  if (w[0] == "panel-texts" && w.size() == 1) return panel_texts(controls);
  if (w[0] == "hotkey-config" && w.size() == 1) return hotkey_config(controls);
  if (w[0] == "proc-stats" && w.size() == 3) {
    const auto ram = decimal(w[2]);
    const auto cpu = w[1] == "none" ? std::optional<double>() : decimal(w[1]);
    // A word that is not a number and the word "none" both leave `cpu` empty, so the word itself
    // is compared again to tell them apart.
    if (!ram || (w[1] != "none" && !cpu)) return error("usage: proc-stats <cpu|none> <ram_mb>");
    platform.set_proc_stats(ProcStats{cpu, *ram});
    return ok();
  }
  if (w[0] == "main-delay" && w.size() == 2) {
    const auto ms = number(w[1]);
    if (!ms) return error(fmt::format("not a number of milliseconds: {}", w[1]));
    controls.fakes.main_delay->set(std::chrono::milliseconds(*ms));
    return ok();
  }
  if (w[0] == "platform-fail" && w.size() >= 2) {
    // Without a third word the text stays absent, which heals the operation.
    auto text = w.size() > 2 ? std::optional(rest(line, w[2])) : std::nullopt;
    if (auto failing = platform.set_failure(w[1], std::move(text)); !failing)
      return error(failing.error());
    return ok();
  }
  return std::nullopt;
}

// Hands out the address of the session's live counter, not a copy, so that a waiting caller sees
// it grow. An unknown name gives null.
const std::atomic<std::uint64_t>* pass_counter(std::string_view name, Controls& controls) {
  auto& passes = controls.session->passes;
  if (name == "smart") return &passes.smart;
  if (name == "weather") return &passes.weather;
  if (name == "tray") return &passes.tray;
  return nullptr;
}

}  // namespace

// Holds a view and two references across its waits, so the caller must keep the line's text, the
// controls and `answer` alive until the coroutine ends.
asio::awaitable<bool> run_session_command(std::string_view line, Controls& controls,
                                          std::string& answer) {
  const auto w = words(line);
  if (w.empty()) co_return false;
  if (w[0] == "tray" && w.size() >= 2) {
    auto command = tray_command(w, line);
    if (!command) {
      answer = error(command.error());
      co_return true;
    }
    const auto& done = controls.session->passes.tray;
    // The target is taken before the command is sent. Taken afterwards, it could already include
    // this command's pass and the wait would be for one more. With 7 passes done, it waits for the
    // 8th.
    const std::uint64_t target = done.load(std::memory_order_acquire) + 1;
    session::send_tray_command(*controls.session->cells, std::move(*command));
    // Not one expression: GCC 12 frees the temporary of a conditional that holds a co_await.
    const bool executed = co_await reached(done, target);
    // Running out of time does not take the command back; it has been sent and may still be
    // executed later.
    answer = executed ? ok() : error("the tray command was not executed");
    co_return true;
  }
  if (w[0] == "passes" && (w.size() == 2 || w.size() == 3)) {
    const auto* counter = pass_counter(w[1], controls);
    // Without <n> the target is 0, which is met at once, so the command just reports the count.
    const auto wanted = w.size() == 3 ? number(w[2]) : std::optional<std::uint64_t>(0);
    if (!counter || !wanted) {
      answer = error("usage: passes <smart|weather|tray> [<n>]");
      co_return true;
    }
    const bool enough = co_await reached(*counter, *wanted);
    // The counter is read again for the answer, so waiting for 3 passes can print 4.
    answer = enough ? ok(fmt::format("{}\n", counter->load(std::memory_order_acquire)))
                    : error(fmt::format("fewer than {} passes", *wanted));
    co_return true;
  }
  if (auto done = at_once(w, line, controls)) {
    answer = std::move(*done);
    co_return true;
  }
  co_return false;
}

}  // namespace sim
