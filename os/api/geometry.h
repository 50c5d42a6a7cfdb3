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

}  // namespace os
