/*
 * Serves a line-based command socket that lets a client script the fakes, move virtual time and
 * inspect what the session did. Each accepted client gets its own coroutine, which reads a line,
 * has it run to completion and writes the answer before it takes the next line. A command is tried
 * first as a time step, then as a session command, then as one of the plain commands that act on
 * the fakes. Plain commands either produce their answer directly or return none, which means the
 * change is made and the answer must wait until the engine is quiet. Words are views into the
 * received line, so that line has to stay alive and unchanged until its command has finished.
 */
#include "control.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "common/json/reader.h"
#include "common/json/record.h"
#include "common/json/writer.h"
#include "engine/core/download.h"
#include "engine/session/connection.h"
#include "engine/session/sync/as_tuple.h"
#include "engine/session/sync/spawn.h"
#include "session_controls.h"

namespace sim {
namespace {

using Socket = asio::local::stream_protocol::socket;

// Waits until the engine has settled, for at most 30 s of real time.
asio::awaitable<bool> settled(Controls& controls) {
  using namespace std::chrono;
  // The deadline and the pause below use the real clock, not `controls.clock`: virtual time stands
  // still here, so a limit measured in it would never be reached.
  const auto deadline = steady_clock::now() + seconds(30);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // Idleness is polled, with a first test before any pause, so an engine that is already quiet
  // costs no delay. The 1 ms wait suspends this coroutine, which leaves the thread free to run the
  // engine tasks being waited for.
  while (!controls.activity->idle()) {
    if (steady_clock::now() > deadline) co_return false;
    pause.expires_after(milliseconds(1));
    co_await pause.async_wait(kAsTuple);
  }
  co_return true;
}

// Answers once the engine has settled (GCC 12 miscompiles coroutines that return non-trivial
// values built from temporaries, so the answers of these commands come through `answer`).
asio::awaitable<void> when_settled(Controls& controls, std::string& answer) {
  const bool quiet = co_await settled(controls);
  answer = quiet ? ok() : error("the engine did not settle");
}

// Moves both clocks by `step`: the wall clock first, so that a task the step wakes reads the new
// wall-clock time.
void step_clocks(Controls& controls, std::chrono::nanoseconds step) {
  controls.fakes.platform->advance(step);
  controls.clock->advance(step);
}

// Moves virtual time in hops, from one pending deadline to the next, letting the engine settle
// after each hop. With deadlines 30 ms and 70 ms away, `advance 100` steps 30, 40 and then 30 ms.
// One big step would instead show the task due at 30 ms a clock that already reads 100.
asio::awaitable<void> advance(std::string_view ms, Controls& controls, std::string& answer) {
  const auto n = number(ms);
  // Set beforehand so that the early returns after a failed wait need no answer of their own; the
  // other paths overwrite it.
  answer = error("the engine did not settle");
  if (!n) {
    answer = error(fmt::format("not a number of milliseconds: {}", ms));
    co_return;
  }
  // A wait that a request just restarted is counted from where it restarted.
  if (!co_await settled(controls)) co_return;
  // The target is a fixed instant, so the hops below cannot add up to more than the requested
  // time.
  const auto target = controls.clock->now().steady + std::chrono::milliseconds(*n);
  for (;;) {
    // Asked again on every round, because a task woken by the last hop may have set a new timer
    // that also falls before the target.
    const auto next = controls.clock->next_deadline();
    if (!next || *next > target) break;
    // A deadline that already lies in the past gives a step of zero, so the clocks are never moved
    // backwards.
    step_clocks(controls, std::max(*next - controls.clock->now().steady,
                                   std::chrono::steady_clock::duration::zero()));
    if (!co_await settled(controls)) co_return;
  }
  // Covers what is left after the last deadline. The step is zero when a deadline fell exactly on
  // the target, or for `advance 0`.
  step_clocks(controls, target - controls.clock->now().steady);
  co_await when_settled(controls, answer);
}

// Finds the kind by comparing the word with the printed name of each enumerator. The loop relies
// on the values running without gaps from 0 to AppearanceChanged; a kind added after that one
// would not be found until the bound is changed.
std::optional<PowerEvent::Kind> power_kind(std::string_view word) {
  for (int k = 0; k <= static_cast<int>(PowerEvent::Kind::AppearanceChanged); ++k) {
    const auto kind = static_cast<PowerEvent::Kind>(k);
    if (to_string(kind) == word) return kind;
  }
  return std::nullopt;
}

// Sends one power event; an empty answer when it went through.
std::string power(std::string_view variant, std::string_view value, Controls& controls) {
  const auto kind = power_kind(variant);
  if (!kind) return error(fmt::format("unknown power event: {}", variant));
  PowerEvent event;
  if (*kind == PowerEvent::Kind::BatteryLevel) {
    const auto percent = number(value);
    // The bound is what the 8-bit cast below can hold, not 100, so a test can also send levels
    // such as 200.
    if (!percent || *percent > 255)
      return error(fmt::format("bad value for {}: {}", variant, value));
    event = PowerEvent::battery_level(static_cast<std::uint8_t>(*percent));
  } else if (value == "true" || value == "false") {
    event = PowerEvent::signal(*kind, value == "true");
  } else {
    return error(fmt::format("bad value for {}: {}", variant, value));
  }
  // The platform's own appearance changes before the event goes out, so whoever reacts to the
  // event by asking the platform gets the new value. It stays changed even if the send then fails.
  if (*kind == PowerEvent::Kind::AppearanceChanged)
    controls.fakes.platform->set_appearance_dark(event.flag());
  if (!controls.fakes.platform->send_power_event(event)) return error("power watcher not running");
  return {};
}

// "<whole>[.<up to 9 digits>]" seconds.
std::optional<std::chrono::nanoseconds> seconds_value(std::string_view word) {
  // Without a dot, `find` gives npos and the whole word is taken as the seconds. `.5` and `1.` are
  // both refused, since digits are required on each side of a dot.
  const auto dot = word.find('.');
  const auto whole = number(word.substr(0, dot));
  if (!whole) return std::nullopt;
  std::uint64_t nanos = 0;
  if (dot != std::string_view::npos) {
    const auto fraction = word.substr(dot + 1);
    const auto digits = number(fraction);
    if (!digits || fraction.empty() || fraction.size() > 9) return std::nullopt;
    nanos = *digits;
    // Scales the fraction to nanoseconds by padding it to nine digits: `1.5` reads 5, multiplies
    // it by ten eight times and yields 500000000. `1.05` also reads 5, but its length of two gives
    // only seven multiplications, so 50000000.
    for (auto i = fraction.size(); i < 9; ++i) nanos *= 10;
  }
  return std::chrono::seconds(*whole) + std::chrono::nanoseconds(nanos);
}

// `none` stores an absent value, which is different from an idle time of 0 seconds.
std::string idle(std::string_view word, Controls& controls) {
  if (word == "none") {
    controls.fakes.platform->set_idle(std::nullopt);
    return ok();
  }
  const auto value = seconds_value(word);
  if (!value) return error(fmt::format("not a number of seconds: {}", word));
  controls.fakes.platform->set_idle(*value);
  return ok();
}

std::string cpu(std::string_view word, Controls& controls) {
  if (word == "none") {
    controls.fakes.platform->set_cpu_sample(std::nullopt);
    return ok();
  }
  double percent = 0;
  const auto [end, failed] = std::from_chars(word.data(), word.data() + word.size(), percent);
  // The parse has to consume the whole word, so `12.5%` is refused for its trailing sign instead
  // of being read as 12.5.
  if (failed != std::errc() || end != word.data() + word.size())
    return error(fmt::format("not a percentage: {}", word));
  controls.fakes.platform->set_cpu_sample(percent);
  return ok();
}

// The pointer is borrowed from the fakes, which keep ownership. Null means an unknown name, and
// callers turn it into an error answer.
fakes::FakeVideoHost* host_named(std::string_view name, Controls& controls) {
  if (name == "avplayer") return controls.fakes.avplayer.get();
  if (name == "mpv") return controls.fakes.mpv.get();
  return nullptr;
}

// No value stands for the `*` word here, not for a failure; any other word is accepted as a screen
// id without checking that such a screen is connected.
std::optional<ScreenId> screen_rule(std::string_view word) {
  if (word == "*") return std::nullopt;
  return ScreenId(word);
}

std::string create_rule(const std::vector<std::string_view>& w, std::string_view line,
                        Controls& controls) {
  // A failure text may contain blanks, so `create-fail` takes four words or more, while the delay
  // of `create-slow` must be the last word.
  if (w.size() < 4 || (w[0] == "create-slow" && w.size() != 4))
    return error(fmt::format("usage: {} <host> <screen>|* <value>", w[0]));
  auto* host = host_named(w[1], controls);
  if (!host) return error(fmt::format("unknown host: {}", w[1]));
  // In `create-fail mpv * no such file` the fourth word starts at offset 18, so the text kept is
  // `no such file` with its inner blanks intact. Joining the split words would lose repeated
  // blanks.
  if (w[0] == "create-fail") {
    // The text is the rest of the line (the words are views into the line).
    host->add_create_failure(
        {screen_rule(w[2]), std::nullopt, std::string(line.substr(w[3].data() - line.data()))});
    return ok();
  }
  const auto ms = number(w[3]);
  if (!ms) return error(fmt::format("not a number of milliseconds: {}", w[3]));
  host->add_create_delay(screen_rule(w[2]), std::chrono::milliseconds(*ms));
  return ok();
}

std::string shown(Controls& controls) {
  struct Line {
    ScreenId screen;
    int order;  // video before still
    json::Ordered value;
  };
  std::vector<Line> lines;
  for (const auto* host : {controls.fakes.avplayer.get(), controls.fakes.mpv.get()}) {
    for (const auto& w : host->windows()) {
      json::Ordered v = json::Ordered::object();
      v["screen"] = w.screen;
      v["kind"] = "video";
      v["window"] = w.window;
      v["path"] = w.path;
      v["shown"] = w.shown;
      v["paused"] = w.paused;
      v["speed"] = w.speed;
      v["fit"] = to_string(w.fit);
      v["audio"] = w.audio;
      lines.push_back({w.screen, 0, std::move(v)});
    }
  }
  for (const auto& [screen, still] : controls.fakes.still_screens->shown()) {
    json::Ordered v = json::Ordered::object();
    v["screen"] = screen;
    v["kind"] = "still";
    v["path"] = still.path;
    v["fit"] = to_string(still.fit);
    lines.push_back({screen, 1, std::move(v)});
  }
  // Lines are grouped by screen, with videos ahead of the still. The sort is stable, so windows
  // that tie keep the order in which they were collected: avplayer before mpv, and each host's own
  // order within that.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return std::tie(a.screen, a.order) < std::tie(b.screen, b.order);
  });
  std::string out;
  for (const auto& l : lines) {
    auto text = json::write_compact(l.value);
    // One value that cannot be written replaces the whole answer, so a client never gets a partial
    // list followed by an error.
    if (!text) return error(text.error());
    out += *text + "\n";
  }
  return ok(std::move(out));
}

std::string calls(Controls& controls) {
  auto lines = controls.fakes.log->to_json_lines();
  if (!lines) return error(lines.error());
  return ok(std::move(*lines));
}

// Whole seconds that the nanosecond wall clock can hold.
std::string wall_clock(std::string_view word, Controls& controls) {
  using namespace std::chrono;
  // With a 64-bit nanosecond count this is 9223372036 seconds. Checking against it before the
  // conversion matters because turning seconds into nanoseconds multiplies by a thousand million,
  // which would overflow for larger values.
  constexpr std::int64_t kLimit = duration_cast<seconds>(nanoseconds::max()).count();
  const auto secs = signed_number(word);
  if (!secs || *secs > kLimit || *secs < -kLimit)
    return error(fmt::format("not a wall-clock second: {}", word));
  controls.fakes.platform->set_now(WallClockTime(seconds(*secs)));
  return ok();
}

std::string utc_offset(std::string_view word, Controls& controls) {
  if (word == "none") {
    controls.fakes.platform->set_utc_offset_minutes(std::nullopt);
    return ok();
  }
  const auto minutes = signed_number(word);
  // The range is checked on the 64-bit number, before the cast below narrows it; afterwards an
  // oversized value could no longer be told from a valid one.
  if (!minutes || *minutes > INT32_MAX || *minutes < INT32_MIN)
    return error(fmt::format("not a number of minutes: {}", word));
  controls.fakes.platform->set_utc_offset_minutes(static_cast<std::int32_t>(*minutes));
  return ok();
}

std::optional<bool> on_off(std::string_view word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

// One meeting-watcher message; none when it went through.
std::optional<std::string> meeting(MeetingSignal::Kind kind, std::string_view word,
                                   Controls& controls) {
  // Only the exact words `on` and `off` count. Returning none on success follows the convention of
  // `run_at_once`, so the client is answered after the engine has dealt with the message.
  const auto on = on_off(word);
  if (!on) return error(fmt::format("expected on or off: {}", word));
  if (!controls.fakes.platform->send_meeting_signal({kind, *on}))
    return error("the meeting watcher is not running");
  return std::nullopt;
}

std::string overlays(Controls& controls) {
  std::string out;
  for (const auto& sync : controls.fakes.overlay_pool->syncs()) {
    auto text = json::write_compact(sync);
    if (!text) return error(text.error());
    out += *text + "\n";
  }
  return ok(std::move(out));
}

std::string broadcast_errors(std::string_view count, std::string_view text, Controls& controls) {
  const auto n = number(count);
  if (!n) return error(fmt::format("not a count: {}", count));
  // `events 3 disk full` sends `disk full 1`, `disk full 2` and `disk full 3`. A count of 0 sends
  // nothing and still answers ok.
  for (std::uint64_t i = 1; i <= *n; ++i)
    controls.session->events.send(Event{Event::Error{fmt::format("{} {}", text, i), true}});
  return ok();
}

// One DownloadsChanged with the given entries; the queue is left as it is.
std::string broadcast_downloads(std::string_view text, Controls& controls) {
  // A key repeated within an object keeps its last value. Parsing and decoding both finish before
  // anything is sent, so a bad entry means no event at all.
  auto value = json::parse(text, json::Duplicates::LastWins);
  if (!value) return error(value.error().message());
  auto jobs =
      json::decode(*value, [](const json::Value& v) { return json::vec(v, read_download_job); });
  if (!jobs) return error(jobs.error());
  controls.session->events.send(Event{Event::DownloadsChanged{std::move(*jobs)}});
  return ok();
}

// Holds its own share of the controls, so they outlive the client's coroutine. Returning destroys
// the socket, which closes the connection.
asio::awaitable<void> serve_control_client(Socket socket, std::shared_ptr<Controls> controls) {
  if (!session::peer_is_ours(socket, "control client", controls->session->log)) co_return;
  std::string input;
  for (;;) {
    // A read may bring in more than one line, and `n` counts only up to and including the first
    // newline. For `idle 5` followed by `shown`, `n` is 7; the rest stays in `input`, and the next
    // round finds it there before reading from the socket.
    const auto [error, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(input), '\n', kAsTuple);
    // A client that hangs up ends here too; a last line without its newline is dropped, not run.
    if (error) co_return;
    std::string_view line(input.data(), n - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string answer;
    co_await run_command(line, *controls, answer);
    // Must come after the command has finished, because `line` points into `input` and erasing
    // shifts the bytes under it.
    input.erase(0, n);
    const auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(answer), kAsTuple);
    if (write_error) co_return;
  }
}

}  // namespace

// The output lines must already end in a newline, as otherwise `ok` would be glued to the last of
// them.
std::string ok(std::string lines) { return lines + "ok\n"; }
std::string error(std::string_view text) { return fmt::format("error: {}\n", text); }

// Returns views, so the line must outlive them, and callers use their addresses to find the rest
// of the line. Runs of blanks give no empty words; only the space character separates, so a tab
// stays inside its word.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < line.size();) {
    // After the last blank `find` returns npos, which the minimum turns into the end of the line.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view word) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
  // Refuses an empty word, a sign, a value beyond 64 bits and trailing characters, as in `12x`.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return n;
}

std::optional<std::int64_t> signed_number(std::string_view word) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
  // `-60` is accepted but `+60` is not, because `from_chars` recognises only a minus sign.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return n;
}

// `2:2560x1440` becomes the screen with id `2`, named `Display 2`, of that size; `2` alone keeps
// the defaults. The first bad size fails the whole list, and an empty list of words yields no
// screens.
Result<std::vector<ScreenInfo>> parse_screens(const std::vector<std::string_view>& words) {
  std::vector<ScreenInfo> screens;
  for (const auto word : words) {
    const auto colon = word.find(':');
    ScreenInfo screen{std::string(word.substr(0, colon)), "", 1920, 1080, 2.0, 60};
    screen.name = "Display " + screen.id;
    if (colon != std::string_view::npos) {
      const auto size = word.substr(colon + 1);
      const auto x = size.find('x');
      const auto w = number(size.substr(0, x));
      // Without an `x` the position is npos, and adding one wraps to 0. The test stops `1:1920`
      // from being read as 1920 by 1920.
      const auto h = x == std::string_view::npos ? std::nullopt : number(size.substr(x + 1));
      if (!w || !h || *w > UINT32_MAX || *h > UINT32_MAX)
        return Err(fmt::format("not a screen size: {}", word));
      screen.width_px = static_cast<std::uint32_t>(*w);
      screen.height_px = static_cast<std::uint32_t>(*h);
    }
    screens.push_back(std::move(screen));
  }
  return screens;
}

// The answer of a command that needs no waiting; none for the commands that answer once the
// engine has settled, after their change has been made (or their error).
std::optional<std::string> run_at_once(std::string_view line, Controls& controls, bool& settle) {
  const auto w = words(line);
  // Has to come before `args` is built, since `w.begin() + 1` needs at least one word.
  if (w.empty()) return error("empty command");
  const std::vector<std::string_view> args(w.begin() + 1, w.end());
  auto& platform = *controls.fakes.platform;
  settle = true;
  if (w[0] == "screens") {
    // The whole list is parsed before the platform is touched, so a bad word leaves the connected
    // screens as they were.
    auto screens = parse_screens(args);
    if (!screens) return error(screens.error());
    platform.set_screens(std::move(*screens));
    return std::nullopt;
  }
  if (w[0] == "screen-signal" && args.empty()) {
    if (!platform.send_screen_signal()) return error("screen watcher not running");
    return std::nullopt;
  }
  if (w[0] == "power" && args.size() == 2) {
    // Here an empty string means success; it is translated to none so that the caller waits for
    // the engine to settle.
    auto refused = power(args[0], args[1], controls);
    if (!refused.empty()) return refused;
    return std::nullopt;
  }
  if (w[0] == "front-app" && args.size() == 1) {
    const auto app = args[0] == "none" ? std::nullopt : std::optional<std::string>(args[0]);
    if (!platform.bring_app_to_front(app)) return error("the app watcher is not running");
    return std::nullopt;
  }
  if (w[0] == "camera" && args.size() == 1)
    return meeting(MeetingSignal::Kind::Camera, args[0], controls);
  if (w[0] == "share-indicator" && args.size() == 1)
    return meeting(MeetingSignal::Kind::ShareIndicator, args[0], controls);
  settle = false;
  if (w[0] == "wall-clock" && args.size() == 1) return wall_clock(args[0], controls);
  if (w[0] == "utc-offset" && args.size() == 1) return utc_offset(args[0], controls);
  if (w[0] == "overlays" && args.empty()) return overlays(controls);
  if (w[0] == "idle" && args.size() == 1) return idle(args[0], controls);
  if (w[0] == "cpu" && args.size() == 1) return cpu(args[0], controls);
  // Gets all the words, command included, because the two commands share one function that tells
  // them apart by the first word.
  if (w[0] == "create-fail" || w[0] == "create-slow") return create_rule(w, line, controls);
  if (w[0] == "create-reset" && args.size() == 1) {
    auto* host = host_named(args[0], controls);
    if (!host) return error(fmt::format("unknown host: {}", args[0]));
    host->clear_create_failures();
    return ok();
  }
  if (w[0] == "still-failure" && !args.empty()) {
    // The text is the rest of the line (the words are views into the line).
    const std::string_view text = line.substr(args[0].data() - line.data());
    // Only a rest of line that is exactly `off` clears the failure; `off now` is taken as an error
    // text.
    controls.fakes.stills->set_apply_failure(
        text == "off" ? std::nullopt : std::optional(RenderError::decode(std::string(text))));
    return ok();
  }
  if (w[0] == "shown" && args.empty()) return shown(controls);
  if (w[0] == "calls" && args.empty()) return calls(controls);
  if (w[0] == "calls-clear" && args.empty()) {
    controls.fakes.log->clear();
    return ok();
  }
  if (w[0] == "events" && args.size() >= 2) {
    // The text is the rest of the line, spaces included (the words are views into the line).
    return broadcast_errors(args[0], line.substr(args[1].data() - line.data()), controls);
  }
  if (w[0] == "downloads-event" && !args.empty())
    return broadcast_downloads(line.substr(args[0].data() - line.data()), controls);
  // A known command with the wrong number of words also ends here: `shown x` answers `unknown
  // command: shown x`. The two create rules are the exception, as they report their own usage.
  return error(fmt::format("unknown command: {}", line));
}

asio::awaitable<void> run_command(std::string_view line, Controls& controls, std::string& answer) {
  const auto w = words(line);
  if (w.size() == 2 && w[0] == "advance") {
    co_await advance(w[1], controls, answer);
    co_return;
  }
  // A true result means the command was recognised there and `answer` is already filled in, so the
  // plain commands are consulted only for what it declines.
  if (co_await run_session_command(line, controls, answer)) co_return;
  bool settle = false;
  if (auto at_once = run_at_once(line, controls, settle)) {
    answer = std::move(*at_once);
    co_return;
  }
  // Reached only when the change has been made and no answer exists yet.
  co_await when_settled(controls, answer);
}

// Owns the acceptor, which therefore stays open as long as this coroutine exists. A failed accept
// does not end the loop.
asio::awaitable<void> serve_control(asio::local::stream_protocol::acceptor acceptor,
                                    std::shared_ptr<Controls> controls) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kAsTuple);
    if (error) {
      // Out of descriptors and the like: try again shortly rather than spin.
      asio::steady_timer pause(executor, std::chrono::milliseconds(10));
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // Each client is served in a separate task, so one that waits for the engine to settle does
    // not keep others from connecting.
    session::spawn_logged(executor, serve_control_client(std::move(socket), controls), "control");
  }
}

}  // namespace sim
