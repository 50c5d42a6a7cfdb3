#pragma once
// A timer of the main thread: a timerfd (CLOCK_MONOTONIC) watched by the X11 event loop, whose
// callback runs there. Closed when stopped or destroyed.

#include <chrono>
#include <functional>

#include "os/linux/x11_backend.h"

namespace panel::native {

class MainTimer {
 public:
  explicit MainTimer(os::linux_x11::X11Backend& backend) : backend_(backend) {}
  ~MainTimer() { stop(); }
  MainTimer(const MainTimer&) = delete;
  MainTimer& operator=(const MainTimer&) = delete;

  // Runs `fire` after `delay`, and then every `period` when one is given. Replaces a running one.
  void start(std::chrono::milliseconds delay, std::chrono::milliseconds period,
             std::function<void()> fire);
  void stop();
  bool running() const { return fd_ >= 0; }

 private:
  os::linux_x11::X11Backend& backend_;
  int fd_ = -1;
  std::function<void()> fire_;
};

}  // namespace panel::native
