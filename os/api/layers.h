#pragma once
// A layer that other drawing (the timer overlay) hangs its layers on. For now a plain value with
// its frame, in points.

#include "os/api/geometry.h"

namespace os {

struct Layer {
  Rect frame;
};

}  // namespace os
