#pragma once
// XSETTINGS: the settings that the desktop's settings manager publishes to X clients. The manager
// owns the selection _XSETTINGS_S<screen> and keeps the settings, in a binary form of their own,
// in the property _XSETTINGS_SETTINGS of its window.

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace os::linux_x11 {

class X11Backend;

struct XSettingColour {
  std::uint16_t red = 0, green = 0, blue = 0, alpha = 0;

  bool operator==(const XSettingColour&) const = default;
};

using XSettingValue = std::variant<std::int32_t, std::string, XSettingColour>;

struct XSettings {
  std::uint32_t serial = 0;
  std::map<std::string, XSettingValue> values;
};

// The property's bytes read as settings; none when they are cut short or malformed.
std::optional<XSettings> parse_xsettings(std::string_view bytes);

// Main thread: follows the settings manager of the default screen: its settings as they change,
// and a manager that comes, goes or is replaced (XFixes tells of every change of the selection's
// owner). Without a display or a manager there are no settings.
class XSettingsWatch {
 public:
  // `changed` runs on the main thread after each new reading of the settings.
  XSettingsWatch(X11Backend& backend, std::function<void()> changed);
  ~XSettingsWatch();
  XSettingsWatch(const XSettingsWatch&) = delete;
  XSettingsWatch& operator=(const XSettingsWatch&) = delete;

  // The setting `name` when the manager publishes it as a string.
  std::optional<std::string> text(const std::string& name) const;

 private:
  // Takes the selection's owner now (none when there is none) and reads its settings.
  void follow_owner();
  void read_settings();
  void forget_manager();

  X11Backend& backend_;
  Display* display_;
  std::function<void()> changed_;
  Atom selection_ = None;
  Atom property_ = None;
  int fixes_event_base_ = -1;
  ::Window manager_ = None;
  XSettings settings_;
};

}  // namespace os::linux_x11
