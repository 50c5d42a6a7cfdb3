#pragma once
// The connected screens as the engine keys everything per screen: a `ScreenId` per screen, the
// `ScreenInfo` that `get_system` reports and the layout texts the session compares on screen
// changes. Each reader reads the screen list once, as one main-thread job, and blocks its caller;
// called on the main thread it fails at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/renderer.h"
#include "engine/core/screens.h"
#include "engine/platform.h"
#include "engine/stills.h"
#include "os/api/screens.h"

namespace workspace {

// The display id in decimal, or "screen-<position>" for a screen without one.
ScreenId screen_id_of(const os::Screen& screen, std::size_t position);
ScreenInfo screen_info_of(const os::Screen& screen, std::size_t position);
// The id and "<x>,<y> <width>x<height> @<scale>", each number in its shortest form.
std::pair<ScreenId, std::string> screen_layout_entry(const os::Screen& screen,
                                                     std::size_t position);

// Points times scale in whole device pixels: halves away from zero, clamped to 32 bits.
std::uint32_t to_pixels(double points, double scale);

Result<std::vector<ScreenId>, RenderError> screen_ids();
// An empty list when the main thread cannot be reached.
std::vector<ScreenInfo> screen_infos();
Result<ScreenLayout, RenderError> screen_layout();

// Main thread: reads the screens into the list `published_screen_infos` answers from, and keeps
// it fresh on every screen change. `get_system` then answers while the main thread is busy.
void publish_screens();
// The list published last; empty before the first. Any thread.
std::vector<ScreenInfo> published_screen_infos();

// The session's view of the screens.
class NativeWorkspace final : public Workspace {
 public:
  Result<std::vector<ScreenId>> screen_ids() override;
  Result<ScreenLayout> screen_layout() override;
};

}  // namespace workspace
