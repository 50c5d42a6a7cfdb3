#pragma once
// The scene menu's popup: one override-redirect window, made once, mapped while the menu is open.
// It draws `scene_menu_tree`, highlights the row under the pointer (or the one the arrow keys
// move to), chooses an item on a release over it or on Return, follows the model while open,
// and closes on a press outside,
// Escape or another client's grab. _KESTARA_PANEL_TEXT holds the item texts, one a line. Main
// thread only.

#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <vector>

#include "engine/panel/native/panel_painter.h"
#include "engine/panel/native/x11_window.h"
#include "engine/panel/panel_layout.h"
#include "os/linux/x11_backend.h"

namespace panel::native {

// Where a w × h menu opens: its top left corner at (icon width − 120, icon height) in the icon's
// own coordinates (above the icon when there is no room below), kept in the monitor; without an
// icon at the top right of the work area, 8 px in from its edges.
RootRect menu_place(const std::optional<RootRect>& icon, const MonitorArea& area, int w, int h);

class SceneMenuWindow {
 public:
  struct Hooks {
    std::function<void(int tag)> choose;
    std::function<std::optional<RootRect>()> anchor;  // the docked icon
  };
  SceneMenuWindow(os::linux_x11::X11Backend& backend, PangoMeasurer& measurer, Hooks hooks);
  ~SceneMenuWindow();
  SceneMenuWindow(const SceneMenuWindow&) = delete;
  SceneMenuWindow& operator=(const SceneMenuWindow&) = delete;

  void open(std::vector<SceneMenuItem> items);
  // New items for an open menu (the scenes or the choice changed); the same ones change nothing.
  void update(std::vector<SceneMenuItem> items);
  void close();
  bool shown() const { return shown_; }

 private:
  // Lays out the items, publishes their texts and places the window.
  void show_items(std::vector<SceneMenuItem> items);
  void draw();
  void highlight(std::optional<std::size_t> row);
  void choose(std::size_t row);
  // The item whose hit area holds the point.
  std::optional<std::size_t> row_at(int x, int y) const;
  void on_key(XKeyEvent& e);
  void step(int direction);

  os::linux_x11::X11Backend& backend_;
  Display* display_;
  PangoMeasurer& measurer_;
  Hooks hooks_;
  Window window_;
  bool shown_ = false;
  std::vector<SceneMenuItem> items_;
  std::optional<std::size_t> highlighted_;
  std::optional<std::size_t> pressed_;
  PanelTree tree_;
  Surface content_;
};

}  // namespace panel::native
