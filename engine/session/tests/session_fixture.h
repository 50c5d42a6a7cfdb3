#pragma once
// A session over the recording fakes, with a fresh data directory and the diagnostic lines kept,
// and a way to run one task of it to the end. Compiled once (kestara_session_testing) for every
// session test file.

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/tests/temp_dir.h"
#include "engine/fakes/fake_system.h"
#include "engine/session/session.h"
#include "engine/session/sync/clock.h"
#include "engine/session/sync/test_tasks.h"

namespace session::test {

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// Runs `task` on an io_context of its own until it ends, and gives its result.
template <class T>
T run_task(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  start(io, store_result(std::move(task), &out));
  EXPECT_TRUE(finish(io));
  return std::move(*out);
}

void run_task(asio::awaitable<void> task);

// The lines a session logged, safe to collect from the session's thread.
class Lines {
 public:
  store::LineSink sink();
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline const ScreenInfo kLaptop{"1", "Built-in", 3024, 1964, 2.0, 120};
inline const ScreenInfo kMonitor{"2", "Studio", 5120, 2880, 2.0, 60};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest();

  // A new session over the fakes; without a data directory when `with_data_dir` is false.
  std::shared_ptr<Session> make_session(bool with_data_dir = true, DaemonConfig config = {});

  // A state over the fakes, for tests of locked sections run directly.
  SessionState make_state(bool with_data_dir = true, DaemonConfig config = {});

  // The renderer set over the fakes, with `engine`.
  VideoRenderer video_renderer(std::uint32_t fps_cap = 30);

  // Runs `fn` on the locked state of `s`.
  template <class Fn>
  auto with_state(Session& s, Fn fn) {
    return run_task(s.state.locked(std::move(fn)));
  }

  fakes::FakeSystem system;
  EngineChoice engine = EngineChoice::Auto;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(
      Instant{std::chrono::steady_clock::time_point(std::chrono::hours(1)),
              std::chrono::system_clock::time_point(
                  std::chrono::seconds(fakes::FakePlatform::kStartUnixSecs))});
  TempDir data;
  Lines lines;
};

}  // namespace session::test
