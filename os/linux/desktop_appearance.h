#pragma once
// The desktop's dark appearance: the portal's colour scheme where a portal states a preference,
// else the theme name that the XSETTINGS manager publishes; light without either.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/linux/dark_theme.h"
#include "os/linux/portal_settings.h"
#include "os/linux/xsettings.h"

namespace os::linux_x11 {

class DesktopAppearance {
 public:
  // Main thread, with the backend made. `bus` is the session bus whose portal is asked; none
  // asks no portal.
  DesktopAppearance(X11Backend& backend, std::optional<std::string> bus);
  ~DesktopAppearance();
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;

  // Any thread.
  bool dark() const;
  // Main thread: `listener` runs on the main thread after each change of `dark`; replaces the
  // one before.
  void on_change(std::function<void()> listener);

 private:
  // An eventfd through which the portal thread wakes the main thread; closed after the portal
  // thread has ended.
  struct Wake {
    Wake();
    ~Wake();
    int fd;
  };

  // Main thread: takes the settings manager's theme and tells the listener when `dark` changed.
  void update();

  X11Backend& backend_;
  Wake wake_;
  std::function<void()> listener_;
  std::atomic<bool> theme_dark_{false};
  bool told_ = false;  // `dark` as the listener last learnt it
  XSettingsWatch xsettings_;
  linux_portal::PortalColourScheme portal_;
};

}  // namespace os::linux_x11
