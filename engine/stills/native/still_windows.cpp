/*
 * Owns the table of still windows and carries out each change to it on the main thread. `show`
 * first drops windows of disconnected screens, then makes, remakes or reuses one per chosen screen
 * and gives it the picture; the other calls look a screen up and do nothing for one without a
 * window. `show` and `close` answer whether the table still holds any window.
 */
#include "engine/stills/native/still_windows.h"

#include <cmath>

#include "engine/stills/native/desktop_picture.h"
#include "engine/stills/native/workspace.h"
#include "engine/video/native/video_window.h"
#include "os/api/backend.h"
#include "os/api/threads.h"

namespace still_windows {
namespace {

std::map<ScreenId, video_window::DesktopWindow>& table() {
  static std::map<ScreenId, video_window::DesktopWindow> windows;
  return windows;
}

// Does not touch the table: each caller must also remove the entry, or it would keep handles to a
// released window.
void close_window(const video_window::DesktopWindow& window) {
  os::backend().layers->forget(window.view);
  os::backend().windows->close(window.window);
  os::backend().windows->release(window.window);
}

}  // namespace

Result<bool> show(std::shared_ptr<const os::Picture> picture, const std::vector<ScreenId>& screens,
                  const std::map<ScreenId, FitMode>& fits) {
  auto& windows = table();
  const auto connected = os::backend().screens->screens();
  std::map<ScreenId, os::Screen> by_id;
  for (std::size_t i = 0; i < connected.size(); ++i)
    by_id.emplace(workspace::screen_id_of(connected[i], i), connected[i]);
  // This goes through the whole table, not just `screens`. A window on a connected screen that was
  // not chosen stays as it is.
  std::erase_if(windows, [&](const auto& entry) {
    if (by_id.contains(entry.first)) return false;
    close_window(entry.second);
    return true;
  });
  for (const ScreenId& id : screens) {
    const auto screen = by_id.find(id);
    if (screen == by_id.end()) continue;
    const auto fit = fits.find(id);
    const os::Fit laid =
        workspace::desktop_image_options(fit == fits.end() ? FitMode::Fill : fit->second);
    auto held = windows.find(id);
    // A moved or resized screen, or one with another scale, gets a new window, since the old one
    // was built for the former geometry.
    if (held != windows.end() && (held->second.frame != screen->second.frame ||
                                  std::abs(held->second.scale - screen->second.scale) > 1e-6)) {
      close_window(held->second);
      windows.erase(held);
      held = windows.end();
    }
    if (held == windows.end()) {
      auto made = video_window::desktop_window(id);
      if (!made) return Err(made.error());
      os::backend().windows->set_collection_behavior(
          made->window,
          os::collection::kAllSpaces | os::collection::kStationary | os::collection::kIgnoresCycle);
      held = windows.emplace(id, *made).first;
    }
    // Reached by reused windows too, so a new picture or fit shows without making the window
    // again.
    os::backend().layers->set_contents(held->second.view, picture, laid);
    os::backend().windows->order_front(held->second.window);
  }
  return !windows.empty();
}

void set_fit(const ScreenId& screen, FitMode fit) {
  const auto held = table().find(screen);
  if (held != table().end())
    os::backend().layers->set_fit(held->second.view, workspace::desktop_image_options(fit));
}

bool close(const std::vector<ScreenId>& screens) {
  auto& windows = table();
  for (const ScreenId& id : screens) {
    const auto held = windows.find(id);
    if (held == windows.end()) continue;
    close_window(held->second);
    windows.erase(held);
  }
  return !windows.empty();
}

void close_all() {
  // Entries are cleared after the loop, because erasing them inside a range-for would invalidate
  // its iterator.
  for (const auto& [id, window] : table()) close_window(window);
  table().clear();
}

std::optional<os::ViewId> view_of(const ScreenId& screen) {
  const auto held = table().find(screen);
  if (held == table().end()) return std::nullopt;
  return held->second.view;
}

}  // namespace still_windows
