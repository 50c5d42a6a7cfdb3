#pragma once
// The desktop's own idle blanking held off: the power managers of the desktops count idle time
// themselves and keep the display on while some program holds a cookie of the session bus's
// org.freedesktop.ScreenSaver (Inhibit, given back by UnInhibit). The service drops a cookie whose
// connection closes, so the connection stays open while one is held. One caller at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "os/linux/session_bus.h"

namespace os::linux_bus {

// The application name the cookie is asked under.
inline constexpr const char* kInhibitingApplication = "kestarad";

class ScreenSaverInhibit {
 public:
  explicit ScreenSaverInhibit(std::optional<std::string> bus_address)
      : address_(std::move(bus_address)) {}
  ~ScreenSaverInhibit() { release(); }
  ScreenSaverInhibit(const ScreenSaverInhibit&) = delete;
  ScreenSaverInhibit& operator=(const ScreenSaverInhibit&) = delete;

  // Asks for a cookie with `reason` unless one is held. Without a bus, or without the service on
  // it, none is held and nothing is said: the desktop then has no such manager.
  void hold(const std::string& reason);
  // Gives a held cookie back.
  void release();
  bool held() const { return bus_ != nullptr; }

 private:
  std::optional<std::string> address_;
  GDBusConnection* bus_ = nullptr;  // open while a cookie is held
  std::uint32_t cookie_ = 0;
};

}  // namespace os::linux_bus
