#pragma once
// The system desktop picture, the one other programs read as the wallpaper. Main thread only.

#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "os/api/picture.h"
#include "os/api/screens.h"

namespace os {

// Who made the picture the desktop shows.
enum class DesktopOrigin {
  Engine,  // the engine: `paths` names the files
  Nobody,  // the desktop shows no picture
  Other,   // another program
};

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
  virtual DesktopOrigin origin() = 0;

  // The desktop as the engine found it, kept and put back:
  // Copies the picture another program set, pixel for pixel, into "original-root-<n>.png" in
  // `folder` (<n>: the display's screen; written whole or not at all) and answers its path.
  // Fails when the desktop shows no picture of another program.
  virtual Result<std::string> save_other(const std::string& folder) = 0;
  // Shows again the picture of another program that the engine's pictures replaced, `copy`
  // being the picture `save_other` copied, decoded: that program's own picture, while it lives
  // and still holds what the copy does, pixel for pixel. False when it is gone or cannot be shown;
  // nothing changed then.
  virtual bool put_back_other(const Picture& copy) = 0;
  // Shows `picture` (decoded from such a copy) across the whole desktop in place of the other
  // program's: the engine names no file for it, so it counts as that program's from now on.
  virtual Result<void> set_whole(const Picture& picture) = 0;
  // No picture any more: the system's own background, and the engine's picture is freed.
  virtual Result<void> clear() = 0;
};

}  // namespace os
