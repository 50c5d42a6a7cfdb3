#pragma once
// The engine's stop runs step by step within one budget, counted from the signal: a logout waits
// only so long for the engine to go. Each step gets what is left of the budget, and a step with a
// cap of its own no more than that. A thread of its own watches the clock, so that a step blocked
// for good (a main-thread job that never runs, a lock never given back) cannot keep a stopping
// engine alive: when a step overruns, `overran` is called once on that thread with the step's name
// and the limit it overran (the daemon names it on standard error and exits).
//
//   StopSteps steps(signalled, 10s, [](const StopSteps::Overrun& late) { ... });
//   steps.begin("closing the video windows", 4s);  // ends the step before
//   steps.begin("waiting for the lock-screen workers");  // no cap: what is left
//   steps.finish();                                 // no limit from here on

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace process {

class StopSteps {
 public:
  using Clock = std::chrono::steady_clock;

  struct Overrun {
    std::string step;
    std::chrono::milliseconds limit;
    bool budget;  // the whole stop's budget ran out, not the step's own cap
  };
  using Overran = std::function<void(const Overrun&)>;

  // The stop began at `began` and must end within `budget` of it.
  StopSteps(Clock::time_point began, std::chrono::milliseconds budget, Overran overran);
  // Ends the watch without calling `overran` for a step still running.
  ~StopSteps();
  StopSteps(const StopSteps&) = delete;
  StopSteps& operator=(const StopSteps&) = delete;

  // Starts step `name`, which must end (by the next `begin` or `finish`) within `cap` when given
  // and within the budget. Any thread.
  void begin(std::string name, std::optional<std::chrono::milliseconds> cap = std::nullopt);
  void finish();
  // What is left of the budget now; zero once it is spent.
  std::chrono::milliseconds left() const;

 private:
  struct Step {
    Overrun overrun;  // what is said when the step is still running at `due`
    Clock::time_point due;
  };

  void watch();

  const Clock::time_point end_;
  const std::chrono::milliseconds budget_;
  Overran overran_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Step> step_;
  bool ended_ = false;
  std::thread thread_;  // last: starts once the rest is set
};

}  // namespace process
