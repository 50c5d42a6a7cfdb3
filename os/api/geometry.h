#pragma once
// Frames in points, y up, with the primary screen's bottom-left corner at (0, 0).

namespace os {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// True when `window` covers `display` to within one point on every side (full screen there).
inline bool covers(const Rect& window, const Rect& display) {
  return window.x <= display.x + 1 && window.y <= display.y + 1 &&
         window.x + window.width >= display.x + display.width - 1 &&
         window.y + window.height >= display.y + display.height - 1;
}

}  // namespace os
