#pragma once
// The still windows' table: at most one window per screen, for the whole process, touched only
// on the main thread. Each window's content view shows the shared picture with the screen's fit.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "os/api/picture.h"
#include "os/api/windows.h"

namespace still_windows {

// Shows `picture` on each chosen connected screen, reusing a window built for the same frame and
// scale; closes the windows of screens no longer connected. Whether any window is left, or the
// text of a window that could not be made (the windows placed before it stay).
Result<bool> show(std::shared_ptr<const os::Picture> picture, const std::vector<ScreenId>& screens,
                  const std::map<ScreenId, FitMode>& fits);
// Lays the screen's picture out again, when it has a window.
void set_fit(const ScreenId& screen, FitMode fit);
// Closes the listed screens' windows; whether any window is left.
bool close(const std::vector<ScreenId>& screens);
void close_all();
// The content view of the screen's still window.
std::optional<os::ViewId> view_of(const ScreenId& screen);

}  // namespace still_windows
