#pragma once
// The desktop portal's colour scheme (org.freedesktop.appearance color-scheme) over the session
// bus: read once at start and followed through the portal's SettingChanged signal on a thread of
// its own ("kestara-portal") running a GLib main loop.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace os::linux_portal {

inline constexpr std::chrono::milliseconds kFirstAnswer{1000};

class PortalColourScheme {
 public:
  // Connects to the bus at `address` and asks the portal; waits for its first answer at most
  // `kFirstAnswer`. A later answer or a change runs `changed` on the portal thread. Without an
  // address no thread is started.
  PortalColourScheme(std::optional<std::string> address, std::function<void()> changed);
  ~PortalColourScheme();
  PortalColourScheme(const PortalColourScheme&) = delete;
  PortalColourScheme& operator=(const PortalColourScheme&) = delete;

  // True for "prefer dark", false for "prefer light"; none while the portal has not answered,
  // when it answers "no preference" or when there is no portal. Any thread.
  std::optional<bool> prefers_dark() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os::linux_portal
