#include "os/linux/share_windows.h"

#include <string_view>

namespace os::linux_x11 {
namespace {

// A bar's title: the sharing page's origin between these two texts.
struct BarText {
  std::string_view before, after;
};

// Chromium's bar (observed: Debian's Chromium 156 under Xvfb sharing the whole screen, a 473x64
// window at the bottom centre named "http://127.0.0.1:8765 is sharing your screen.", owned by the
// browser through _NET_WM_PID, without WM_CLASS) in every language the browser ships.
constexpr BarText kChromiumBars[] = {
#include "os/linux/share_bar_texts.inc"
};

// Firefox's sharing indicator names its role in every language (observed: Debian's firefox-esr
// 153 under Xvfb, "Firefox — Sharing Indicator", class "firefox-esr", mapped while the screen is
// shared and not for a camera alone).
constexpr std::string_view kFirefoxIndicatorRole = "WebRTCGlobalIndicator";

// X11 class or process names of the apps the share-overlay rule lists.
struct KnownName {
  std::string_view linux_name, owner;
};
constexpr KnownName kKnownNames[] = {
    // observed: Debian's firefox-esr 153, its browser windows' class and its process name
    {"Firefox-esr", "Firefox"},
    {"firefox-esr", "Firefox"},
    // the X11 classes of Google Chrome and Zoom as issue 51 names them (neither installs here)
    {"Google-chrome", "Google Chrome"},
    {"zoom", "zoom.us"},
};

bool shows_bar_text(std::string_view title, const BarText& bar) {
  return title.size() > bar.before.size() + bar.after.size() && title.starts_with(bar.before) &&
         title.ends_with(bar.after);
}

}  // namespace

bool is_capture_bar(const WindowInfo& window) {
  if (window.role == kFirefoxIndicatorRole) return true;
  for (const BarText& bar : kChromiumBars)
    if (shows_bar_text(window.name, bar)) return true;
  return false;
}

std::optional<std::string> share_owner(const WindowInfo& window) {
  for (const KnownName& known : kKnownNames)
    if (window.owner == known.linux_name || window.process == known.linux_name)
      return std::string(known.owner);
  if (!window.owner.empty()) return window.owner;
  if (!window.process.empty()) return window.process;
  return std::nullopt;
}

}  // namespace os::linux_x11
