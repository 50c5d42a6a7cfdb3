#pragma once
// The engine's icon in the desktop's system tray, as an XEmbed client of the freedesktop tray
// protocol: it docks with the owner of _NET_SYSTEM_TRAY_S<screen>, waits for one when there is
// none or it goes away, draws the two-wave mark and reports clicks. Main thread only.

#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>

#include "engine/panel/native/tooltip.h"
#include "engine/panel/native/x11_window.h"
#include "os/linux/x11_backend.h"

namespace panel::native {

class TrayIcon {
 public:
  // `on_click` runs for a press of button 1 or 3 on the icon.
  TrayIcon(os::linux_x11::X11Backend& backend, std::function<void()> on_click);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  Window window() const { return window_; }
  bool docked() const { return docked_; }
  // The icon's place on the root window while docked.
  std::optional<RootRect> bounds() const;
  // The tooltip, also kept in _NET_WM_NAME.
  void set_tooltip(const std::string& text);

 private:
  void dock_with_owner();
  void dock(Window manager);
  void manager_gone();
  void redraw();

  os::linux_x11::X11Backend& backend_;
  Display* display_;
  std::function<void()> on_click_;
  Atom selection_;
  Window root_;
  Window window_ = 0;
  Visual* visual_ = nullptr;
  bool argb_ = false;
  Window manager_ = 0;
  bool docked_ = false;
  int width_ = 22, height_ = 22;
  double fg_[3] = {0xF3 / 255.0, 0xF0 / 255.0, 0xE9 / 255.0};
  std::string tooltip_text_;
  Tooltip tooltip_;
};

}  // namespace panel::native
