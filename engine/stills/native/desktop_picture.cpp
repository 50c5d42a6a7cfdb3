/*
 * Reads, sets, saves and restores the system desktop picture by handing closures to the main
 * thread and waiting for each answer. Paths are checked and files decoded on the calling thread
 * first, so that slow work does not hold up the main thread. Target ids are matched against the
 * screens connected when the job runs, so the id of an absent screen simply drops out. A failure
 * can come from two layers: `run_on_main` itself, whose message is passed on, or the backend's own
 * result inside it.
 */
#include "engine/stills/native/desktop_picture.h"

#include <memory>

#include "common/text/utf8.h"
#include "engine/process/native/main_thread.h"
#include "engine/stills/native/workspace.h"
#include "os/api/backend.h"

namespace workspace {
namespace {

std::string joined(const std::vector<ScreenId>& ids) {
  std::string text;
  for (const ScreenId& id : ids) text += (text.empty() ? "" : ", ") + id;
  return text;
}

// The connected screens named by `targets`, in the system's order, with their ids. Main thread.
std::vector<std::pair<ScreenId, os::Screen>> targeted(const std::vector<ScreenId>& targets) {
  std::vector<std::pair<ScreenId, os::Screen>> found;
  const auto screens = os::backend().screens->screens();
  for (std::size_t i = 0; i < screens.size(); ++i) {
    // The id is derived from the position in the full list, so `i` must count every connected
    // screen and not just the matches.
    ScreenId id = screen_id_of(screens[i], i);
    if (std::find(targets.begin(), targets.end(), id) != targets.end())
      found.emplace_back(std::move(id), screens[i]);
  }
  return found;
}

// None when the path can be used, else the error text; the lossy decoding keeps that text itself
// valid UTF-8.
std::optional<std::string> utf8_error(const std::string& path) {
  if (text::is_utf8(path)) return std::nullopt;
  return "wallpaper path is not valid UTF-8: " + text::decode_lossy(path);
}

}  // namespace

os::Fit desktop_image_options(FitMode fit) {
  switch (fit) {
    case FitMode::Fill:
      return os::Fit::Fill;
    case FitMode::Fit:
      return os::Fit::Fit;
    case FitMode::Stretch:
      return os::Fit::Stretch;
    case FitMode::Center:
      return os::Fit::Center;
  }
  // Reached only by a value outside the four enumerators; fill is also what a screen without an
  // entry in `fits` gets.
  return os::Fit::Fill;
}

Result<DesktopImages> desktop_images(const std::vector<ScreenId>& targets) {
  auto read = main_thread::run_on_main([targets] {
    DesktopImages found;
    // With no targets the backend is not asked at all, and the origin stays at `Nobody`.
    if (targets.empty()) return found;
    found.origin = os::backend().desktop_pictures->origin();
    const auto paths = os::backend().desktop_pictures->paths();
    for (const auto& [id, screen] : targeted(targets)) {
      // A connected target without a known file is still listed, with none, so the caller can tell
      // it from a target that is not connected.
      const auto path = paths.find(id);
      found.screens.emplace_back(
          id, path == paths.end() ? std::nullopt : std::optional<std::string>(path->second));
    }
    return found;
  });
  if (!read) return Err(read.error().message);
  return std::move(*read);
}

Result<void> set_desktop_image(const std::string& path, const std::vector<ScreenId>& targets,
                               const std::map<ScreenId, FitMode>& fits) {
  if (auto error = utf8_error(path)) return Err(*error);
  auto picture = os::decode_picture(path);
  if (!picture) return Err(picture.error());
  // Shared ownership lets the closure below be copied without copying the decoded picture.
  return set_desktop_image(std::make_shared<const os::Picture>(std::move(*picture)), path, targets,
                           fits);
}

Result<void> set_desktop_image(std::shared_ptr<const os::Picture> picture, const std::string& path,
                               const std::vector<ScreenId>& targets,
                               const std::map<ScreenId, FitMode>& fits) {
  if (auto error = utf8_error(path)) return Err(*error);
  auto done = main_thread::run_on_main([picture, path, targets, fits]() -> Result<void> {
    std::vector<os::DesktopTarget> chosen;
    for (const auto& [id, screen] : targeted(targets)) {
      const auto fit = fits.find(id);
      chosen.push_back(
          {id, screen, desktop_image_options(fit == fits.end() ? FitMode::Fill : fit->second)});
    }
    // A partial match is enough: for targets "1" and "2" with only "1" connected, "1" is set and
    // the call succeeds. Only an empty match fails, before the backend is touched.
    if (chosen.empty())
      return Err("no screen matched the request (targets: " + joined(targets) +
                 "); the display may have been unplugged");
    return os::backend().desktop_pictures->set(*picture, path, chosen);
  });
  if (!done) return Err(done.error().message);
  return std::move(*done);
}

Result<std::string> save_other_desktop(const std::string& folder) {
  auto saved = main_thread::run_on_main(
      [folder] { return os::backend().desktop_pictures->save_other(folder); });
  if (!saved) return Err(saved.error().message);
  return std::move(*saved);
}

Result<void> put_back_other_desktop(const std::string& copy) {
  // Decoded here, off the main thread, which only compares and shows.
  if (auto error = utf8_error(copy)) return Err(*error);
  auto picture = os::decode_picture(copy);
  if (!picture) return Err(picture.error());
  // The closure borrows the local picture, which relies on `run_on_main` not returning while the
  // job can still run.
  auto again = main_thread::run_on_main(
      [&picture] { return os::backend().desktop_pictures->put_back_other(*picture); });
  if (!again) return Err(again.error().message);
  // True ends the restore here; false means the other program's own picture could not be put back,
  // and the decoded copy is shown instead.
  if (*again) return {};
  auto done = main_thread::run_on_main(
      [&picture] { return os::backend().desktop_pictures->set_whole(*picture); });
  if (!done) return Err(done.error().message);
  return std::move(*done);
}

Result<void> clear_desktop() {
  auto done = main_thread::run_on_main([] { return os::backend().desktop_pictures->clear(); });
  if (!done) return Err(done.error().message);
  return std::move(*done);
}

}  // namespace workspace
