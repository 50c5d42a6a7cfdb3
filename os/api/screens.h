#pragma once
// The connected screens, the primary one first. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/api/geometry.h"

namespace os {

struct Screen {
  std::uint32_t display_id = 0;  // 0 when the system has none for it
  Rect frame;                    // in points, relative to the primary screen
  double scale = 1;              // device pixels per point
  std::string name;
  int max_fps = 0;  // 0 or less when unknown

  bool operator==(const Screen&) const = default;
};

class Screens {
 public:
  virtual ~Screens() = default;

  virtual std::vector<Screen> screens() = 0;
  // The part of the screen's frame not covered by the desktop's panels; none when the system
  // does not say.
  virtual std::optional<Rect> visible_frame(const Screen&) { return std::nullopt; }
  // Called on the main thread after the screens changed; replaces the handler before.
  virtual void on_change(std::function<void()> handler) = 0;
};

}  // namespace os
