#pragma once
// The system desktop picture, the one other programs read as the wallpaper. Main thread only.

#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "os/api/picture.h"
#include "os/api/screens.h"

namespace os {

struct DesktopTarget {
  std::string id;  // the engine's name of the screen
  Screen screen;
  Fit fit = Fit::Fill;
};

class DesktopPictures {
 public:
  virtual ~DesktopPictures() = default;

  // Shows `picture` (decoded from `path`) on the targets' screens, each with its fit; the other
  // screens keep what they show. All or nothing: on failure nothing changed.
  virtual Result<void> set(const Picture& picture, const std::string& path,
                           const std::vector<DesktopTarget>& targets) = 0;
  // The file each screen shows, by screen id, as long as the engine set the current picture;
  // empty once another program set it.
  virtual std::map<std::string, std::string> paths() = 0;
};

}  // namespace os
