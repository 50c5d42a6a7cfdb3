#pragma once
// Questions about the X session, on a connection of their own (any thread, one at a time), so
// that a thread holding a lock never waits for the main thread to ask them.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "extension/platform/layers.h"

namespace ext::x11 {

class X11Session {
 public:
  // None when no display opens.
  static std::shared_ptr<X11Session> open();
  ~X11Session();

  // Whether the screen saver is on (MIT-SCREEN-SAVER): the session counts as locked then.
  bool saver_on();
  // The RandR monitor whose first output has this id; an empty rectangle when there is none.
  Rect monitor_bounds(std::uint32_t id);
  // The primary monitor's id, else the first monitor's; 0 without one.
  std::uint32_t main_display_id();

  explicit X11Session(Display* display) : display_(display) {}

 private:
  std::mutex mutex_;
  Display* display_;
};

}  // namespace ext::x11
