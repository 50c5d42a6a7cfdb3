#pragma once
// The tooltip window: a text shown under the pointer after it rested 700 ms.

#include <X11/Xlib.h>

#include <string>

#include "engine/panel/native/main_timer.h"
#include "engine/panel/native/panel_painter.h"

namespace panel::native {

class Tooltip {
 public:
  explicit Tooltip(os::linux_x11::X11Backend& backend);
  ~Tooltip();

  // Shows `text` near the root point (x, y) once the pointer rests; the same text again keeps
  // the running wait.
  void rest(const std::string& text, int x, int y);
  void hide();

 private:
  void show();

  os::linux_x11::X11Backend& backend_;
  Display* display_;
  Window window_ = 0;
  MainTimer delay_;
  std::string text_;
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  Surface image_;
  bool shown_ = false;
};

}  // namespace panel::native
