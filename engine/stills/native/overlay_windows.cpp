/*
 * Keeps a window of its own for each connected screen that should show the timer overlay and has
 * no video window drawing it. `sync` hands the work to the main thread, where `sync_here` closes
 * windows no longer wanted, makes or remakes the others, applies the frame to each attachment and
 * paints it into the view. The windows live in one process-wide table; the pool holds just a flag,
 * refreshed from each sync's answer. A running sweep goes on repainting between syncs, so that
 * repainting must end before the table entry is erased.
 */
#include "engine/stills/native/overlay_windows.h"

#include <cmath>
#include <map>

#include "engine/process/native/main_thread.h"
#include "engine/stills/native/overlay_layer.h"
#include "engine/stills/native/still_windows.h"
#include "engine/stills/native/workspace.h"
#include "engine/video/native/video_window.h"
#include "os/api/backend.h"

namespace {

struct OverlayWindow {
  overlay_layer::OverlayAttachment attachment;
  video_window::DesktopWindow window;
};

std::map<ScreenId, OverlayWindow>& table() {
  static std::map<ScreenId, OverlayWindow> windows;
  return windows;
}

void print(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The address of `w` is the repaint key and the callback captures `w` by reference. That holds
// because std::map does not move its elements, so the reference stays good until the entry is
// erased.
void repaint(OverlayWindow& w) {
  const auto image =
      overlay_layer::paint(w.attachment, w.window.scale, overlay_layer::Clock::now());
  os::backend().layers->set_overlay(w.window.view, image.picture.pixels.empty() ? nullptr : &image);
  if (w.attachment.animating())
    overlay_layer::keep_repainting(&w, [&w] { repaint(w); });
  else
    overlay_layer::stop_repainting(&w);
}

void close_window(OverlayWindow& w) {
  overlay_layer::stop_repainting(&w);
  w.attachment.detach();
  os::backend().layers->forget(w.window.view);
  os::backend().windows->close(w.window.window);
  os::backend().windows->release(w.window.window);
}

void close_all() {
  for (auto& [id, w] : table()) close_window(w);
  table().clear();
}

// A standalone overlay window: a see-through desktop window where a compositor runs.
Result<video_window::DesktopWindow> make_window(const ScreenId& screen) {
  const bool see_through = os::backend().windows->see_through_available();
  auto made = video_window::desktop_window(screen, see_through);
  if (!made) return made;
  os::backend().windows->set_collection_behavior(made->window, os::collection::kAllSpaces |
                                                                   os::collection::kStationary |
                                                                   os::collection::kIgnoresCycle);
  static bool told = false;
  if (!told) {
    told = true;
    print(see_through ? "kestarad: standalone overlay windows with alpha (compositor running)"
                      : "kestarad: standalone overlay windows over a backdrop (no compositor)");
  }
  return made;
}

// The sync job: whether the table holds windows afterwards.
bool sync_here(const std::optional<OverlayFrame>& frame, const std::vector<ScreenId>& hosted) {
  const auto screens = os::backend().screens->screens();
  std::optional<ScreenId> main_screen;
  std::map<ScreenId, os::Screen> connected;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const ScreenId id = workspace::screen_id_of(screens[i], i);
    if (i == 0) main_screen = id;  // the backend lists the primary screen first
    connected.emplace(id, screens[i]);
  }
  // With no frame this is false for every id, so the first loop below empties the table and the
  // second makes nothing.
  auto wants = [&](const ScreenId& id) {
    return connected.contains(id) && std::find(hosted.begin(), hosted.end(), id) == hosted.end() &&
           frame && overlay_layer::targets(*frame, id, main_screen);
  };
  auto& windows = table();
  for (auto it = windows.begin(); it != windows.end();) {
    if (wants(it->first)) {
      ++it;
      continue;
    }
    // Closing must come before erasing, since it needs the handles in the entry and ends the
    // callback that refers to it.
    close_window(it->second);
    it = windows.erase(it);
  }
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const ScreenId id = workspace::screen_id_of(screens[i], i);
    if (!wants(id)) continue;
    auto held = windows.find(id);
    // A window is reused only while its screen keeps the same frame and scale; a change of scale
    // from 1 to 2, say, closes it and makes a new one. The tolerance keeps rounding noise from
    // counting as a change.
    if (held != windows.end() && (held->second.window.frame != screens[i].frame ||
                                  std::abs(held->second.window.scale - screens[i].scale) > 1e-6)) {
      close_window(held->second);
      windows.erase(held);
      held = windows.end();
    }
    if (held == windows.end()) {
      auto made = make_window(id);
      // A screen whose window cannot be made is passed over, and the remaining screens are still
      // served.
      if (!made) continue;
      held = windows.emplace(id, OverlayWindow{{}, *made}).first;
    }
    OverlayWindow& w = held->second;
    // Set on every sync, reused windows included, because the screen's still window may have
    // appeared or gone since the last one.
    os::backend().layers->set_backdrop(w.window.view, os::Backdrop{still_windows::view_of(id)});
    w.attachment.apply(os::Rect{0, 0, w.window.frame.width, w.window.frame.height},
                       overlay_layer::screen_insets(id), frame, id, main_screen,
                       overlay_layer::Clock::now());
    repaint(w);
    os::backend().windows->order_front(w.window.window);
  }
  return !windows.empty();
}

}  // namespace

NativeOverlayWindowPool::~NativeOverlayWindowPool() {
  if (!has_windows_) return;
  if (os::is_main_thread())
    close_all();
  else
    (void)main_thread::run_on_main([] { close_all(); });
  has_windows_ = false;
}

void NativeOverlayWindowPool::sync(const std::optional<OverlayFrame>& overlay,
                                   const std::vector<ScreenId>& drawn_by_video) {
  // With nothing to show and nothing to close, the trip to the main thread is saved.
  if (!overlay && !has_windows_) return;
  auto answer = main_thread::run_on_main(
      [overlay, drawn_by_video] { return sync_here(overlay, drawn_by_video); });
  if (!answer) {
    print("kestarad: standalone overlay sync failed: " + answer.error().message);
    return;
  }
  // The exchange stores the new state and yields the old one, so the line is printed only when the
  // state flips.
  if (*answer != has_windows_.exchange(*answer))
    print(std::string("kestarad: standalone overlay windows ") + (*answer ? "mounted" : "cleared"));
}
