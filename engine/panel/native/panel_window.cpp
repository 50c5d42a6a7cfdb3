/*
 * Keeps a rendered image of the host's tree and copies the visible slice of it to the popup
 * window. New content is rendered, placed and presented by show_content(), while scrolling only
 * copies another slice of the same image. Pointer events add scroll_ to y to get from window to
 * content coordinates before looking for a hit area. The window does not close itself: presses
 * outside, Escape and lost focus call the dismiss hook, and the owner calls close().
 */
#include "engine/panel/native/panel_window.h"

#include <X11/keysym.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace panel::native {
namespace {

constexpr int kWidth = 400;
constexpr int kWheelStep = 40;

}  // namespace

// On a 1920 × 1080 monitor at the origin, a 24 px icon at (1800, 0) has its centre at 1812; x
// would be 1612 but is clamped to 1520, and y is 28. An icon centred in the lower half gets the
// panel above it, ending 4 px over its top.
RootRect panel_place(const std::optional<RootRect>& icon, const MonitorArea& area, int h) {
  const RootRect& m = area.monitor;
  if (!icon) return {area.work.x + area.work.w - 8 - kWidth, area.work.y + 8, kWidth, h};
  const int centre = icon->x + icon->w / 2;
  // The inner max keeps the upper bound from falling below the lower one on a monitor narrower
  // than the panel, which std::clamp does not allow.
  const int x = std::clamp(centre - kWidth / 2, m.x, std::max(m.x, m.x + m.w - kWidth));
  const bool upper = icon->y + icon->h / 2 < m.y + m.h / 2;
  const int y = upper ? icon->y + icon->h + 4 : icon->y - 4 - h;
  return {x, y, kWidth, h};
}

PanelWindow::PanelWindow(os::linux_x11::X11Backend& backend, Hooks hooks)
    : backend_(backend),
      display_(backend.display()),
      hooks_(std::move(hooks)),
      window_(create_menu_window(display_, kWidth, 0x0B0C10, "kestarad-panel", "Corvane panel")),
      bar_timer_(backend),
      tooltip_(backend) {
  backend_.on_x_event(window_, Expose, [this](const XEvent& e) {
    if (e.xexpose.count == 0) present();
  });
  backend_.on_x_event(window_, ButtonPress, [this](const XEvent& e) { on_press(e.xbutton); });
  backend_.on_x_event(window_, ButtonRelease, [this](const XEvent& e) { on_release(e.xbutton); });
  backend_.on_x_event(window_, MotionNotify, [this](const XEvent& e) { on_motion(e.xmotion); });
  backend_.on_x_event(window_, LeaveNotify, [this](const XEvent&) { tooltip_.hide(); });
  backend_.on_x_event(window_, KeyPress, [this](const XEvent& e) {
    // XLookupKeysym takes a non-const event, so the key handler works on a copy.
    XEvent copy = e;
    on_key(copy.xkey);
  });
  backend_.on_x_event(window_, FocusOut, [this](const XEvent& e) {
    // Another client's grab took the focus; NotifyPointer events only follow the pointer while
    // the focus is the pointer root (our own grab makes those).
    if (shown_ && e.xfocus.mode == NotifyGrab && e.xfocus.detail != NotifyPointer) hooks_.dismiss();
  });
}

PanelWindow::~PanelWindow() {
  // The handlers set in the constructor capture this, so they are replaced with empty ones before
  // the window goes.
  for (int type : kMenuEvents) backend_.on_x_event(window_, type, {});
  XDestroyWindow(display_, window_);
}

std::optional<double> PanelWindow::visible_height() {
  std::optional<std::pair<int, int>> point;
  if (const auto icon = hooks_.anchor())
    point = std::pair(icon->x + icon->w / 2, icon->y + icon->h / 2);
  const auto area = monitor_at(display_, point);
  if (!area) return std::nullopt;
  return area->work.h;
}

// Keeps a pointer to the tree, so the tree must live until another one is passed. The scroll
// position and a half-finished press belong to the old content and are reset.
void PanelWindow::show_content(const PanelTree& tree, double visible_height) {
  tree_ = &tree;
  content_ = render_tree(tree);
  content_h_ = cairo_image_surface_get_height(content_.get());
  // X rejects windows of zero height, hence at least 1.
  visible_ = std::max(1, static_cast<int>(std::lround(visible_height)));
  scroll_ = 0;
  bar_ = false;
  pressed_.reset();
  publish_texts(tree);
  if (shown_) place();
  present();
}

// Renders again without resetting scroll, size or press. content_h_ is not read again, so this is
// for a tree whose height is unchanged.
void PanelWindow::labels_changed(const PanelTree& tree) {
  tree_ = &tree;
  content_ = render_tree(tree);
  publish_texts(tree);
  present();
}

void PanelWindow::publish_texts(const PanelTree& tree) {
  std::string bytes;
  // Each text ends in a NUL, so "A" and "B" are published as four bytes.
  for (const auto& text : tree.label_texts()) {
    bytes += text;
    bytes.push_back('\0');
  }
  set_utf8_property(display_, window_, "_KESTARA_PANEL_TEXT", bytes);
  XFlush(display_);
}

void PanelWindow::place() {
  std::optional<std::pair<int, int>> point;
  const auto icon = hooks_.anchor();
  if (icon) point = std::pair(icon->x + icon->w / 2, icon->y + icon->h / 2);
  const RootRect r = panel_place(icon, monitor_or_screen(display_, point), visible_);
  XMoveResizeWindow(display_, window_, r.x, r.y, r.w, r.h);
}

void PanelWindow::open() {
  place();
  // Set before present(), which draws nothing while the panel is hidden.
  shown_ = true;
  map_grabbed(display_, window_);
  present();
}

void PanelWindow::close() {
  if (!shown_) return;
  // Cleared before the ungrab and unmap, so events still arriving from them neither draw nor
  // dismiss.
  shown_ = false;
  pressed_.reset();
  tooltip_.hide();
  bar_timer_.stop();
  unmap_released(display_, window_);
}

void PanelWindow::present() {
  if (!shown_ || !content_) return;
  copy_image(display_, window_, kWidth, visible_, content_.get(), scroll_);
  // One pixel of slack allows for the content height being rounded up and the visible height to
  // nearest.
  if (bar_ && content_h_ > visible_ + 1) {
    cairo_surface_t* target = cairo_xlib_surface_create(
        display_, window_, DefaultVisual(display_, DefaultScreen(display_)), kWidth, visible_);
    cairo_t* cr = cairo_create(target);
    // With 1200 px of content and 600 visible the ratio is 0.5: the bar is 300 px long and starts
    // at 300 when scrolled to the end.
    const double ratio = static_cast<double>(visible_) / content_h_;
    cairo_set_source_rgba(cr, 0xAA / 255.0, 0xAD / 255.0, 0xBB / 255.0, 0.4);
    cairo_rectangle(cr, kWidth - 6, scroll_ * ratio, 4, visible_ * ratio);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
  }
  XFlush(display_);
}

void PanelWindow::scroll_by(int delta) {
  if (content_h_ <= visible_ + 1) return;
  scroll_ = std::clamp(scroll_ + delta, 0, content_h_ - visible_);
  bar_ = true;
  // Starting replaces the running timer, so the bar goes one second after the last wheel step, not
  // the first.
  bar_timer_.start(std::chrono::seconds(1), std::chrono::milliseconds(0), [this] {
    bar_ = false;
    present();
  });
  present();
}

void PanelWindow::on_press(const XButtonEvent& e) {
  tooltip_.hide();
  // While the pointer is grabbed, presses elsewhere on the screen also arrive here, with
  // coordinates outside the window.
  if (e.x < 0 || e.y < 0 || e.x >= kWidth || e.y >= visible_) {
    hooks_.dismiss();  // a press outside closes the panel and goes no further
    return;
  }
  if (e.button == Button4 || e.button == Button5) {
    scroll_by(e.button == Button4 ? -kWheelStep : kWheelStep);
    return;
  }
  pressed_.reset();
  if (tree_)
    if (const HitArea* hit = tree_->hit_at(e.x, e.y + scroll_)) pressed_ = *hit;
}

void PanelWindow::on_release(const XButtonEvent& e) {
  if (!pressed_ || !tree_) return;
  // The hook gets this copy, which stays valid if the action replaces the tree or resets pressed_.
  const HitArea pressed = *pressed_;
  pressed_.reset();
  const HitArea* hit = tree_->hit_at(e.x, e.y + scroll_);
  if (hit && hit->frame == pressed.frame && hit->action == pressed.action) hooks_.act(pressed);
}

void PanelWindow::on_motion(const XMotionEvent& e) {
  const HitArea* hit = tree_ ? tree_->hit_at(e.x, e.y + scroll_) : nullptr;
  // The bounds check matters when scrolled: a pointer below the window could otherwise match an
  // area that is out of view.
  if (hit && !hit->tooltip.empty() && e.x >= 0 && e.y >= 0 && e.x < kWidth && e.y < visible_)
    tooltip_.rest(hit->tooltip, e.x_root, e.y_root);
  else
    tooltip_.hide();
}

void PanelWindow::on_key(XKeyEvent& e) {
  // Index 0 ignores Shift and Caps Lock, so the shortcuts match in either case.
  const KeySym key = XLookupKeysym(&e, 0);
  if (key == XK_Escape) {
    hooks_.dismiss();
    return;
  }
  if (!(e.state & ControlMask) || !tree_) return;
  char wanted = 0;
  if (key == XK_o) wanted = 'o';
  if (key == XK_comma) wanted = ',';
  if (key == XK_q) wanted = 'q';
  if (wanted == 0) return;
  for (const auto& hit : tree_->hits)
    if (hit.key == wanted) {
      hooks_.act(hit);
      return;
    }
}

}  // namespace panel::native
