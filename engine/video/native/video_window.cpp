/*
 * Builds the hidden desktop-level window for a screen id and keeps its closing on the main thread.
 * desktop_window returns bare ids from inside a main-thread job; the caller then puts the window
 * id in a MainThreadWindow, which owns it from there. order_front borrows the id from that holder,
 * shows the window through the pump and hands the id back on success. Replacing or dropping a held
 * window ends in close_anywhere, which picks the direct call or the pump by the current thread.
 */
#include "engine/video/native/video_window.h"

#include <fmt/format.h>

#include "engine/process/native/main_thread.h"
#include "engine/stills/native/workspace.h"
#include "os/api/backend.h"

namespace video_window {
namespace {

// The id as a debug string: quoted, with \" \\ \n \r \t \0 escaped and every other control
// character as \u{hex}.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // `continue` here moves on to the next byte of the text, so only bytes without a short escape
    // reach the tests below the switch.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));  // C1 controls
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Calls the backend directly, so it must run on the main thread.
void close_here(os::WindowId window) {
  os::Windows& windows = *os::backend().windows;
  windows.close(window);
  windows.release(window);
}

// Closes on the main thread; a failure of the pump leaves nothing else to do.
void close_anywhere(os::WindowId window) {
  if (os::is_main_thread())
    close_here(window);
  else
    (void)main_thread::close_window_on_main(window);
}

}  // namespace

std::string not_found_text(const ScreenId& screen) {
  return "screen ScreenId(" + debug_quoted(screen) +
         ") not found; the display may have been unplugged";
}

Result<DesktopWindow> desktop_window(const ScreenId& screen, bool see_through) {
  const auto screens = os::backend().screens->screens();
  for (std::size_t i = 0; i < screens.size(); ++i) {
    // The index is part of the match, since a screen may be identified by its position; it must be
    // the index in this same list.
    if (workspace::screen_id_of(screens[i], i) != screen) continue;
    const os::Rect frame = screens[i].frame;
    os::Windows& windows = *os::backend().windows;
    auto made =
        see_through ? windows.create_see_through_window(frame) : windows.create_window(frame);
    if (!made) return Err(made.error());
    const os::WindowId window = *made;
    windows.set_level(window, os::level_for_key(static_cast<int>(os::LevelKey::DesktopIcon)) - 1);
    windows.set_ignores_mouse(window, true);
    windows.set_has_shadow(window, false);
    windows.set_collection_behavior(window,
                                    os::collection::kAllSpaces | os::collection::kStationary);
    windows.set_hides_on_deactivate(window, false);
    // The view's rectangle is relative to the window, so its origin is zero even where the
    // screen's isn't: a frame at x 1512, 1920 wide, gives bounds {0, 0, 1920, 1080}.
    const os::Rect bounds{0, 0, frame.width, frame.height};
    const os::ViewId view =
        see_through ? windows.create_see_through_view(bounds) : windows.create_view(bounds);
    windows.set_content_view(window, view);
    return DesktopWindow{window, view, frame, screens[i].scale};
  }
  return Err(not_found_text(screen));
}

MainThreadWindow& MainThreadWindow::operator=(MainThreadWindow&& other) noexcept {
  if (this != &other) reset(other.take());
  return *this;
}

void MainThreadWindow::reset(std::optional<os::WindowId> window) {
  // The new id is stored before the old window is closed, and an empty holder closes nothing.
  if (auto held = std::exchange(window_, window)) close_anywhere(*held);
}

Result<void, RenderError> order_front(MainThreadWindow& holder) {
  // Taking the id first leaves the holder empty on every early return; an empty holder counts as
  // success.
  const auto window = holder.take();
  if (!window) return {};
  if (os::is_main_thread() || !main_thread::installed()) {
    close_anywhere(*window);
    return Err(RenderError::decode(os::is_main_thread() ? main_thread::kOnMainThread
                                                        : main_thread::kNotRunning));
  }
  // The job returns the id, so the holder gets it back only once the window has been ordered
  // front.
  auto shown = main_thread::run_on_main([w = *window] {
    os::backend().windows->order_front(w);
    return w;
  });
  if (!shown) return Err(shown.error());
  holder.reset(*shown);
  return {};
}

}  // namespace video_window
