/*
 * Runs the scene menu as a grabbed popup whose rows are chosen by mouse or keyboard. Items become
 * a tree in show_items(), which also sizes and places the window, and draw() renders that tree and
 * copies it out. Mouse and keys share one highlighted row index, and both end in choose(), which
 * closes the menu before it reports the item's tag. Rows with an empty title are never highlighted
 * or chosen.
 */
#include "engine/panel/native/scene_menu_window.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

namespace panel::native {

// On a 1920 × 1080 monitor, a 24 px icon at (1800, 1056) and a 240 × 300 menu: below the icon the
// menu would end at 1380, so y flips to 756, and x = 1704 is clamped to 1680.
RootRect menu_place(const std::optional<RootRect>& icon, const MonitorArea& area, int w, int h) {
  if (!icon) return {area.work.x + area.work.w - 8 - w, area.work.y + 8, w, h};
  const RootRect& m = area.monitor;
  int y = icon->y + icon->h;
  if (y + h > m.y + m.h) y = icon->y - h;
  const int x = std::clamp(icon->x + icon->w - 120, m.x, std::max(m.x, m.x + m.w - w));
  // A menu taller than the monitor is pinned to its top edge, since the inner max makes both
  // bounds equal.
  return {x, std::clamp(y, m.y, std::max(m.y, m.y + m.h - h)), w, h};
}

SceneMenuWindow::SceneMenuWindow(os::linux_x11::X11Backend& backend, PangoMeasurer& measurer,
                                 Hooks hooks)
    : backend_(backend),
      display_(backend.display()),
      measurer_(measurer),
      hooks_(std::move(hooks)),
      window_(create_menu_window(display_, 1, 0x14151B, "kestarad-scenes", "Corvane scenes")) {
  backend_.on_x_event(window_, Expose, [this](const XEvent& e) {
    if (e.xexpose.count == 0) draw();
  });
  backend_.on_x_event(window_, ButtonPress, [this](const XEvent& e) {
    const auto& b = e.xbutton;
    if (b.x < 0 || b.y < 0 || b.x >= tree_.width || b.y >= tree_.height) {
      close();  // a press outside closes the menu and chooses nothing
      return;
    }
    pressed_ = row_at(b.x, b.y);
  });
  backend_.on_x_event(window_, ButtonRelease, [this](const XEvent& e) {
    const auto row = row_at(e.xbutton.x, e.xbutton.y);
    // The first test is needed because two empty optionals compare equal, so a press and release
    // off the rows would otherwise pass.
    if (row && row == pressed_) choose(*row);
    pressed_.reset();
  });
  backend_.on_x_event(window_, MotionNotify,
                      [this](const XEvent& e) { highlight(row_at(e.xmotion.x, e.xmotion.y)); });
  backend_.on_x_event(window_, LeaveNotify, [this](const XEvent&) { highlight(std::nullopt); });
  backend_.on_x_event(window_, KeyPress, [this](const XEvent& e) {
    XEvent copy = e;
    on_key(copy.xkey);
  });
  backend_.on_x_event(window_, FocusOut, [this](const XEvent& e) {
    // Another client's grab took the focus (see the panel window).
    if (shown_ && e.xfocus.mode == NotifyGrab && e.xfocus.detail != NotifyPointer) close();
  });
}

SceneMenuWindow::~SceneMenuWindow() {
  for (int type : kMenuEvents) backend_.on_x_event(window_, type, {});
  XDestroyWindow(display_, window_);
}

void SceneMenuWindow::open(std::vector<SceneMenuItem> items) {
  // Cleared before show_items(), which builds the tree with the current highlight.
  highlighted_.reset();
  pressed_.reset();
  show_items(std::move(items));
  shown_ = true;
  map_grabbed(display_, window_);
  draw();
}

// Refreshes an open menu in place; equal items cost no redraw. The highlight stays on its index if
// that still exists, but a pending press is dropped, as its index may now mean another item.
void SceneMenuWindow::update(std::vector<SceneMenuItem> items) {
  if (!shown_ || items == items_) return;
  if (highlighted_ && *highlighted_ >= items.size()) highlighted_.reset();
  pressed_.reset();
  show_items(std::move(items));
  draw();
}

void SceneMenuWindow::show_items(std::vector<SceneMenuItem> items) {
  items_ = std::move(items);
  // Built before placing, because the tree's size is the window's size.
  tree_ = scene_menu_tree(items_, measurer_, highlighted_);
  std::string texts;
  for (const auto& item : items_)
    if (!item.title.empty()) texts += item.title + "\n";
  set_utf8_property(display_, window_, "_KESTARA_PANEL_TEXT", texts);

  const auto icon = hooks_.anchor();
  std::optional<std::pair<int, int>> point;
  if (icon) point = std::pair(icon->x + icon->w / 2, icon->y + icon->h / 2);
  const RootRect r =
      menu_place(icon, monitor_or_screen(display_, point), static_cast<int>(std::ceil(tree_.width)),
                 static_cast<int>(std::ceil(tree_.height)));
  XMoveResizeWindow(display_, window_, r.x, r.y, r.w, r.h);
}

void SceneMenuWindow::close() {
  if (!shown_) return;
  shown_ = false;
  pressed_.reset();
  unmap_released(display_, window_);
}

void SceneMenuWindow::draw() {
  if (!shown_) return;
  content_ = render_tree(tree_);
  copy_image(display_, window_, static_cast<int>(std::ceil(tree_.width)),
             static_cast<int>(std::ceil(tree_.height)), content_.get(), 0);
  XFlush(display_);
}

// Motion events arrive in bursts, so nothing is rebuilt while the pointer stays on the same row.
void SceneMenuWindow::highlight(std::optional<std::size_t> row) {
  if (row == highlighted_) return;
  highlighted_ = row;
  tree_ = scene_menu_tree(items_, measurer_, highlighted_);
  draw();
}

void SceneMenuWindow::choose(std::size_t row) {
  // The tag is copied and the menu closed first, so the hook runs with the grab released and may
  // replace the items.
  const int tag = items_[row].tag;
  close();
  hooks_.choose(tag);
}

// Goes from the hit area's tag back to an item index. If two titled items shared a tag, the first
// would be returned.
std::optional<std::size_t> SceneMenuWindow::row_at(int x, int y) const {
  const HitArea* hit = tree_.hit_at(x, y);
  if (!hit) return std::nullopt;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (!items_[i].title.empty() && items_[i].tag == hit->tag) return i;
  return std::nullopt;
}

// Moves to the next titled row and wraps at the ends. With four items and no highlight, Up starts
// at 4 and lands on 3, and Down from 3 gives (3 + 1 + 4) % 4 = 0.
void SceneMenuWindow::step(int direction) {
  const auto count = static_cast<int>(items_.size());
  int row = highlighted_ ? static_cast<int>(*highlighted_) : (direction > 0 ? -1 : count);
  // At most one full round, so a menu without titled rows ends the search; with no items the
  // modulo by zero is never reached.
  for (int i = 0; i < count; ++i) {
    row = (row + direction + count) % count;
    if (!items_[static_cast<std::size_t>(row)].title.empty()) {
      highlight(static_cast<std::size_t>(row));
      return;
    }
  }
}

void SceneMenuWindow::on_key(XKeyEvent& e) {
  switch (XLookupKeysym(&e, 0)) {
    case XK_Escape:
      close();
      break;
    case XK_Down:
      step(1);
      break;
    case XK_Up:
      step(-1);
      break;
    case XK_Return:
    case XK_KP_Enter:
      // Enter without a highlighted row leaves the menu open.
      if (highlighted_) choose(*highlighted_);
      break;
    default:
      break;
  }
}

}  // namespace panel::native
