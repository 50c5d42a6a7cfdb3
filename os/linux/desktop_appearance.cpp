/*
 * Merges the portal's preference and the theme name into one dark flag. A portal change arrives on
 * another thread and only writes to an eventfd; the main loop then runs update(), as a theme
 * change does directly.
 */
#include "os/linux/desktop_appearance.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "os/linux/x11_backend.h"

namespace os::linux_x11 {

DesktopAppearance::Wake::Wake() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DesktopAppearance::Wake::~Wake() {
  if (fd >= 0) ::close(fd);
}

DesktopAppearance::DesktopAppearance(X11Backend& backend, std::optional<std::string> bus)
    : backend_(backend),
      xsettings_(backend, [this] { update(); }),
      portal_(std::move(bus), [fd = wake_.fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
      }) {
  backend_.watch_fd(wake_.fd, [this] {
    std::uint64_t count = 0;
    // Reading resets the counter; otherwise the descriptor would stay readable and keep waking the
    // loop.
    [[maybe_unused]] auto read = ::read(wake_.fd, &count, sizeof count);
    update();
  });
  update();  // no listener yet: only learns where it starts
}

// Unhooks the descriptor while it is still open.
DesktopAppearance::~DesktopAppearance() { backend_.watch_fd(wake_.fd, {}); }

bool DesktopAppearance::dark() const { return portal_.prefers_dark().value_or(theme_dark_); }

void DesktopAppearance::on_change(std::function<void()> listener) {
  listener_ = std::move(listener);
}

void DesktopAppearance::update() {
  theme_dark_ = theme_is_dark(xsettings_.text("Net/ThemeName").value_or(""));
  const bool now = dark();
  if (now == told_) return;
  // Stored before the call, so an update from inside the listener does not report the same change
  // twice.
  told_ = now;
  if (listener_) listener_();
}

}  // namespace os::linux_x11
