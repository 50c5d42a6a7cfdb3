#pragma once
// The system desktop picture of chosen screens: read which file each shows and set a picture
// with a fit per screen. Each call is one main-thread job; the caller blocks until it answers.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/core/screens.h"
#include "os/api/desktop_picture.h"
#include "os/api/picture.h"

namespace workspace {

// The engine's fit as the picture layout's.
os::Fit desktop_image_options(FitMode fit);

struct DesktopImages {
  os::DesktopOrigin origin = os::DesktopOrigin::Nobody;  // who made what the desktop shows
  // The targets' screens in the system's order, each with the file it shows when the engine set
  // the current picture.
  std::vector<std::pair<ScreenId, std::optional<std::string>>> screens;
};
// Fails only with the pump's text.
Result<DesktopImages> desktop_images(const std::vector<ScreenId>& targets);

// Decodes `path` and shows it on the targets' screens with their fits (fill when absent). A
// decode failure, or no target matching a connected screen, changes nothing.
Result<void> set_desktop_image(const std::string& path, const std::vector<ScreenId>& targets,
                               const std::map<ScreenId, FitMode>& fits);
// The same with a picture decoded already.
Result<void> set_desktop_image(std::shared_ptr<const os::Picture> picture, const std::string& path,
                               const std::vector<ScreenId>& targets,
                               const std::map<ScreenId, FitMode>& fits);

// The desktop as the engine found it, for the restore at exit:
// Copies the picture another program set into `folder`; the copy's path.
Result<std::string> save_other_desktop(const std::string& folder);
// Puts back the picture of which `copy` is the copy: the other program's own while it lives,
// else the copy across the whole desktop.
Result<void> put_back_other_desktop(const std::string& copy);
// No desktop picture at all: the system's own background.
Result<void> clear_desktop();

}  // namespace workspace
