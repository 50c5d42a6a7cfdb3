#pragma once
// The panel's popup: one override-redirect window, made once, mapped on open and unmapped on
// close. It shows the content image from the top (scrolled by the wheel when taller), grabs the
// pointer and keyboard while open, acts on a hit area when a press is released inside it, closes
// on a press outside, Escape or another client's grab, shows the hit areas' tooltips and keeps
// the drawn label texts in _KESTARA_PANEL_TEXT. Main thread only.

#include <X11/Xlib.h>

#include <functional>
#include <optional>

#include "engine/panel/native/main_timer.h"
#include "engine/panel/native/panel_painter.h"
#include "engine/panel/native/tooltip.h"
#include "engine/panel/native/x11_window.h"
#include "engine/panel/panel_host.h"

namespace panel::native {

// Where a panel of height `h` opens: under (or above) the docked icon, centred on it and kept in
// its monitor; without an icon at the top right of the work area, 8 px in from its edges.
RootRect panel_place(const std::optional<RootRect>& icon, const MonitorArea& area, int h);

class PanelWindow final : public PanelView {
 public:
  struct Hooks {
    std::function<void(const HitArea&)> act;
    std::function<void()> dismiss;
    std::function<void()> stop_tick;
    std::function<std::optional<RootRect>()> anchor;  // the docked icon
  };
  PanelWindow(os::linux_x11::X11Backend& backend, Hooks hooks);
  ~PanelWindow() override;
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  // --- PanelView
  bool shown() const override { return shown_; }
  std::optional<double> visible_height() override;
  void show_content(const PanelTree& tree, double visible_height) override;
  void labels_changed(const PanelTree& tree) override;
  void stop_tick() override { hooks_.stop_tick(); }

  // Places, maps and raises the window, grabs pointer and keyboard and takes the focus.
  void open();
  void close();
  Window window() const { return window_; }
  int height() const { return visible_; }

 private:
  void place();
  void present();
  void publish_texts(const PanelTree& tree);
  void scroll_by(int delta);
  void on_press(const XButtonEvent& e);
  void on_release(const XButtonEvent& e);
  void on_motion(const XMotionEvent& e);
  void on_key(XKeyEvent& e);

  os::linux_x11::X11Backend& backend_;
  Display* display_;
  Hooks hooks_;
  Window window_;
  bool shown_ = false;
  const PanelTree* tree_ = nullptr;  // the host's current tree
  Surface content_;
  int content_h_ = 0;
  int visible_ = 1;
  int scroll_ = 0;
  bool bar_ = false;
  MainTimer bar_timer_;
  std::optional<HitArea> pressed_;
  Tooltip tooltip_;
};

}  // namespace panel::native
