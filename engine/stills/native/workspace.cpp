/*
 * Reads the connected screens from the backend and turns each into an id, a record with pixel
 * sizes or a layout text. The blocking readers send one job to the main thread and pass on its
 * result, while the published list is a copy behind a mutex that needs no such trip.
 * publish_screens fills that copy and registers the same refresh for later screen changes.
 * NativeWorkspace forwards to the free functions and turns their RenderError into text.
 */
#include "engine/stills/native/workspace.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/process/native/main_thread.h"
#include "os/api/backend.h"

namespace workspace {
namespace {

// Guards `published`: the refresh replaces the list under it and readers copy the list under it.
main_thread::MainReachableMutex published_mutex;
std::vector<ScreenInfo> published;

// The shortest text that reads back as `value`, without exponent and without ".0".
std::string shortest(double value) {
  // Fixed notation can need over 300 characters for very large or very small doubles; 512 bytes
  // hold any finite value.
  char buffer[512];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end.ptr);
}

template <class Entry, class Make>
std::vector<Entry> read_each(Make make) {
  // One snapshot serves every entry, so the positions in the ids match the order of the result.
  const auto screens = os::backend().screens->screens();
  std::vector<Entry> entries;
  entries.reserve(screens.size());
  for (std::size_t i = 0; i < screens.size(); ++i) entries.push_back(make(screens[i], i));
  return entries;
}

}  // namespace

ScreenId screen_id_of(const os::Screen& screen, std::size_t position) {
  if (screen.display_id != 0) return std::to_string(screen.display_id);
  return "screen-" + std::to_string(position);
}

std::uint32_t to_pixels(double points, double scale) {
  const double pixels = std::round(points * scale);
  if (!(pixels > 0)) return 0;  // NaN too
  // Compared before the cast, because converting a double that does not fit the integer type is
  // undefined.
  if (pixels >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(pixels);
}

ScreenInfo screen_info_of(const os::Screen& screen, std::size_t position) {
  return ScreenInfo{screen_id_of(screen, position),
                    screen.name,
                    to_pixels(screen.frame.width, screen.scale),
                    to_pixels(screen.frame.height, screen.scale),
                    screen.scale,
                    screen.max_fps > 0 ? static_cast<std::uint32_t>(screen.max_fps) : 0};
}

std::pair<ScreenId, std::string> screen_layout_entry(const os::Screen& screen,
                                                     std::size_t position) {
  const os::Rect& f = screen.frame;
  return {screen_id_of(screen, position), shortest(f.x) + "," + shortest(f.y) + " " +
                                              shortest(f.width) + "x" + shortest(f.height) + " @" +
                                              shortest(screen.scale)};
}

Result<std::vector<ScreenId>, RenderError> screen_ids() {
  return main_thread::run_on_main([] { return read_each<ScreenId>(screen_id_of); });
}

std::vector<ScreenInfo> screen_infos() {
  auto infos = main_thread::run_on_main([] { return read_each<ScreenInfo>(screen_info_of); });
  // The caller cannot tell a main thread that was not reached from a system without screens.
  if (!infos) return {};
  return std::move(*infos);
}

Result<ScreenLayout, RenderError> screen_layout() {
  return main_thread::run_on_main(
      [] { return read_each<std::pair<ScreenId, std::string>>(screen_layout_entry); });
}

void refresh_published() {
  // The list is built before the lock is taken, so readers wait only for the move.
  auto fresh = read_each<ScreenInfo>(screen_info_of);
  std::lock_guard lock(published_mutex);
  published = std::move(fresh);
}

void publish_screens() {
  refresh_published();
  os::backend().screens->on_change(refresh_published);
}

std::vector<ScreenInfo> published_screen_infos() {
  std::lock_guard lock(published_mutex);
  return published;
}

Result<std::vector<ScreenId>> NativeWorkspace::screen_ids() {
  // The qualified name picks the free function; without it the method would call itself.
  auto ids = workspace::screen_ids();
  if (!ids) return Err(to_string(ids.error()));
  return std::move(*ids);
}

Result<ScreenLayout> NativeWorkspace::screen_layout() {
  auto layout = workspace::screen_layout();
  if (!layout) return Err(to_string(layout.error()));
  return std::move(*layout);
}

}  // namespace workspace
