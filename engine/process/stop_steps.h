#pragma once
// The engine's stop runs step by step, each step with a deadline. A thread of its own watches the
// clock, so that a step blocked for good (a main-thread job that never runs, a lock never given
// back) cannot keep a stopping engine alive: when a step overruns, `overran` is called once with
// its name and deadline on that thread (the daemon names it on standard error and exits).
//
//   StopSteps steps([](std::string_view step, std::chrono::milliseconds deadline) { ... });
//   steps.begin("closing the video windows", 5s);  // ends the step before
//   ...
//   steps.finish();                                 // no deadline from here on

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace process {

class StopSteps {
 public:
  using Overran = std::function<void(std::string_view step, std::chrono::milliseconds deadline)>;

  explicit StopSteps(Overran overran);
  // Ends the watch without calling `overran` for a step still running.
  ~StopSteps();
  StopSteps(const StopSteps&) = delete;
  StopSteps& operator=(const StopSteps&) = delete;

  // Starts step `name`, which must end (by the next `begin` or `finish`) within `deadline`. Any
  // thread.
  void begin(std::string name, std::chrono::milliseconds deadline);
  void finish();

 private:
  struct Step {
    std::string name;
    std::chrono::milliseconds deadline;
    std::chrono::steady_clock::time_point due;
  };

  void watch();

  Overran overran_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Step> step_;
  bool ended_ = false;
  std::thread thread_;  // last: starts once the rest is set
};

}  // namespace process
