/*
 * Arms a timerfd that the X11 backend's loop watches; start() ends any earlier timer first, and a
 * one-shot timer stops itself before its callback runs, so the callback can start it again.
 */
#include "engine/panel/native/main_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace panel::native {
namespace {

timespec to_timespec(std::chrono::milliseconds ms) {
  return {static_cast<time_t>(ms.count() / 1000), static_cast<long>(ms.count() % 1000) * 1000000};
}

}  // namespace

void MainTimer::start(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                      std::function<void()> fire) {
  stop();
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd_ < 0) return;
  fire_ = std::move(fire);
  // An it_value of zero would disarm the timerfd, so a delay of 0 becomes 1 ms.
  itimerspec spec{to_timespec(period),
                  to_timespec(delay.count() > 0 ? delay : std::chrono::milliseconds(1))};
  timerfd_settime(fd_, 0, &spec, nullptr);
  const bool once = period.count() == 0;
  backend_.watch_fd(fd_, [this, once] {
    std::uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
    auto fire = fire_;  // the callback may stop or restart this timer
    if (once) stop();
    fire();
  });
}

void MainTimer::stop() {
  if (fd_ < 0) return;
  // Unwatched before the close, since the kernel may reuse the descriptor number.
  backend_.watch_fd(fd_, {});
  ::close(fd_);
  fd_ = -1;
}

}  // namespace panel::native
