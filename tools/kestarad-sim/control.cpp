#include "control.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "engine/session/connection.h"
#include "engine/session/sync/spawn.h"

namespace sim {
namespace {

using Socket = asio::local::stream_protocol::socket;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view word) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return n;
}

std::string set_screens(const std::vector<std::string_view>& ids, Controls& controls) {
  std::vector<ScreenInfo> screens;
  for (const auto id : ids)
    screens.push_back(ScreenInfo{std::string(id), fmt::format("Display {}", id), 1920, 1080, 2.0, 60});
  controls.fakes.platform->set_screens(std::move(screens));
  return "ok\n";
}

std::string advance(std::string_view ms, Controls& controls) {
  const auto n = number(ms);
  if (!n) return fmt::format("error: not a number of milliseconds: {}\n", ms);
  const std::chrono::milliseconds step(*n);
  controls.clock->advance(step);
  controls.fakes.platform->advance(step);
  return "ok\n";
}

std::string calls(Controls& controls) {
  auto lines = controls.fakes.log->to_json_lines();
  if (!lines) return fmt::format("error: {}\n", lines.error());
  return *lines + "ok\n";
}

std::string broadcast_errors(std::string_view count, std::string_view text, Controls& controls) {
  const auto n = number(count);
  if (!n) return fmt::format("error: not a count: {}\n", count);
  for (std::uint64_t i = 1; i <= *n; ++i)
    controls.session->events.send(Event{Event::Error{fmt::format("{} {}", text, i), true}});
  return "ok\n";
}

asio::awaitable<void> serve_control_client(Socket socket, std::shared_ptr<Controls> controls) {
  if (!session::peer_is_ours(socket, "control client", controls->session->log)) co_return;
  std::string input;
  for (;;) {
    const auto [error, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(input), '\n', kAsTuple);
    if (error) co_return;
    std::string_view line(input.data(), n - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string answer = run_command(line, *controls);
    input.erase(0, n);
    const auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(answer), kAsTuple);
    if (write_error) co_return;
  }
}

}  // namespace

std::string run_command(std::string_view line, Controls& controls) {
  const auto w = words(line);
  if (w.empty()) return "error: empty command\n";
  const std::vector<std::string_view> args(w.begin() + 1, w.end());
  if (w[0] == "screens") return set_screens(args, controls);
  if (w[0] == "advance" && args.size() == 1) return advance(args[0], controls);
  if (w[0] == "calls" && args.empty()) return calls(controls);
  if (w[0] == "events" && args.size() >= 2) {
    // The text is the rest of the line, spaces included (the words are views into the line).
    return broadcast_errors(args[0], line.substr(args[1].data() - line.data()), controls);
  }
  return fmt::format("error: unknown command: {}\n", line);
}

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
    session::spawn_logged(executor, serve_control_client(std::move(socket), controls), "control");
  }
}

}  // namespace sim
