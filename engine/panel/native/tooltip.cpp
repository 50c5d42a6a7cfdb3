/*
 * Shows a delayed text beside the pointer. rest() stores the text and the point and starts the
 * timer, which calls show() to render, place and map the popup; hide() stops the wait and unmaps
 * it. One window serves for every text, and the last image is kept so that an Expose can repaint
 * it.
 */
#include "engine/panel/native/tooltip.h"

#include <algorithm>

#include "engine/panel/native/x11_window.h"

namespace panel::native {

Tooltip::Tooltip(os::linux_x11::X11Backend& backend)
    : backend_(backend), display_(backend.display()), delay_(backend) {
  window_ = create_popup(display_, 0, 0, 1, 1, 0x14151B);
  set_names(display_, window_, "kestarad-tooltip", "Kestarad", "Corvane tooltip");
  XSelectInput(display_, window_, ExposureMask);
  backend_.on_x_event(window_, Expose, [this](const XEvent&) {
    if (image_) copy_image(display_, window_, w_, h_, image_.get(), 0);
  });
}

Tooltip::~Tooltip() {
  backend_.on_x_event(window_, Expose, {});
  XDestroyWindow(display_, window_);
}

void Tooltip::rest(const std::string& text, int x, int y) {
  // Repeated motion over the same target neither restarts the wait nor moves a tooltip already up.
  if (text == text_ && (shown_ || delay_.running())) return;
  hide();
  text_ = text;
  x_ = x;
  y_ = y;
  delay_.start(std::chrono::milliseconds(700), std::chrono::milliseconds(0), [this] { show(); });
}

void Tooltip::show() {
  image_ = render_tooltip(text_);
  w_ = cairo_image_surface_get_width(image_.get());
  h_ = cairo_image_surface_get_height(image_.get());
  const int screen_w = DisplayWidth(display_, DefaultScreen(display_));
  const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
  const int x = std::clamp(x_ + 12, 0, std::max(0, screen_w - w_));
  // Below the pointer if it fits, else above: on a 1080-pixel screen with y_ = 1060 and h_ = 30,
  // the top goes to 1022.
  const int y = y_ + 20 + h_ <= screen_h ? y_ + 20 : std::max(0, y_ - 8 - h_);
  XMoveResizeWindow(display_, window_, x, y, w_, h_);
  XMapRaised(display_, window_);
  copy_image(display_, window_, w_, h_, image_.get(), 0);
  XFlush(display_);
  shown_ = true;
}

void Tooltip::hide() {
  delay_.stop();
  text_.clear();
  if (!shown_) return;
  XUnmapWindow(display_, window_);
  XFlush(display_);
  shown_ = false;
}

}  // namespace panel::native
