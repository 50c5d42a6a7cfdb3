/*
 * Answers the lock-screen host's calls by passing screens and desktop pictures on to the workspace
 * functions and everything drawn on the locked display to the X screen saver. Calls that change
 * the saver run as main-thread jobs, and the overlay state in one static is meant for that thread
 * alone. A new overlay frame is stored there first and then painted by a routine that also runs
 * repeatedly for as long as a frame is set. Video stills take another path: the calling thread
 * gets a frame, encodes it as JPEG and renames the finished file into place.
 */
#include "engine/stills/native/lock_screen/native_host.h"

#include <stdio.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "common/text/utf8.h"
#include "engine/process/native/main_thread.h"
#include "engine/stills/native/desktop_picture.h"
#include "engine/stills/native/lock_screen/files.h"
#include "engine/stills/native/lock_screen/lock_screen.h"
#include "engine/stills/native/overlay_layer.h"
#include "engine/stills/native/workspace.h"
#include "os/api/backend.h"
#include "os/linux/ffmpeg_jpeg.h"

namespace lock_screen {
namespace {

// The frame at 1 s, or at the start when the video is shorter or that frame cannot be read;
// upright, from the same source as the paused wallpaper's kept frame.
Result<os::Picture> still_frame(const std::string& video,
                                const os::FrameSource::Cancelled& cancelled) {
  os::FrameSource& frames = *os::backend().frames;
  // Any failure here leads to the second try, so the caller sees only the error of the read at
  // 0.0.
  if (auto frame = frames.frame_at(video, 1.0, 0, 0, cancelled)) return frame;
  return frames.frame_at(video, 0.0, 0, 0, cancelled);
}

// Null without an installed backend, which is tested before os::backend() is asked. The
// main-thread jobs below use the result unchecked, because their callers have been through
// saver_available() first.
os::LockScreen* saver() { return os::installed() ? os::backend().lock_screen : nullptr; }

// Main thread: the overlay drawn over the lock screen and what each screen's copy shows.
struct SaverOverlay {
  std::optional<OverlayFrame> frame;
  std::map<ScreenId, overlay_layer::OverlayAttachment> attachments;
};

// The one instance lives as long as the process; its address also identifies the repeating repaint
// when that is started and stopped.
SaverOverlay& saver_overlay() {
  static SaverOverlay overlay;
  return overlay;
}

void repaint_saver() {
  SaverOverlay& s = saver_overlay();
  // With no frame, with the extension showing or with the saver off, the attachments are dropped
  // and the saver gets an empty list, so the next paint starts from fresh attachments.
  if (!s.frame || extension_shows() || !saver()->showing()) {
    s.attachments.clear();
    saver()->set_overlay({});
    return;
  }
  const auto screens = os::backend().screens->screens();
  std::optional<ScreenId> main_screen;
  std::vector<os::ScreenOverlay> overlays;
  // One time for all screens, so that the copies agree within a repaint.
  const auto now = overlay_layer::Clock::now();
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const ScreenId id = workspace::screen_id_of(screens[i], i);
    if (i == 0) main_screen = id;  // the backend lists the primary screen first
    if (!overlay_layer::targets(*s.frame, id, main_screen)) continue;
    auto& attachment = s.attachments[id];
    // The attachment works in the screen's own coordinates and the list entry carries its place: a
    // 1280x1024 screen at x 1920 is laid out in 0, 0, 1280, 1024 and pushed with its full frame.
    attachment.apply(os::Rect{0, 0, screens[i].frame.width, screens[i].frame.height}, {}, s.frame,
                     id, main_screen, now);
    overlays.push_back({screens[i].frame, overlay_layer::paint(attachment, screens[i].scale, now)});
  }
  saver()->set_overlay(overlays);
}

}  // namespace

Result<std::vector<ScreenId>> NativeHost::screen_ids() {
  auto ids = workspace::screen_ids();
  if (!ids) return Err(ids.error().message);
  return std::move(*ids);
}

Result<std::vector<DesktopImage>> NativeHost::desktop_images(const std::vector<ScreenId>& screens) {
  auto found = workspace::desktop_images(screens);
  if (!found) return Err(found.error());
  // The workspace reports one origin for the whole desktop, so every image below gets the same
  // one. A value that is neither Engine nor Other becomes Nobody.
  const DesktopOrigin origin = found->origin == os::DesktopOrigin::Engine  ? DesktopOrigin::Engine
                               : found->origin == os::DesktopOrigin::Other ? DesktopOrigin::Other
                                                                           : DesktopOrigin::Nobody;
  std::vector<DesktopImage> images;
  for (auto& [screen, path] : found->screens) images.push_back({screen, std::move(path), origin});
  return images;
}

Result<void> NativeHost::set_desktop_image(const std::string& path,
                                           const std::vector<ScreenId>& screens) {
  return workspace::set_desktop_image(path, screens, {});
}

Result<std::string> NativeHost::save_other_desktop(const std::string& dir) {
  return workspace::save_other_desktop(dir);
}

Result<void> NativeHost::put_back_desktop(const std::optional<std::string>& copy) {
  // No copy means that the desktop had no picture to begin with, so clearing it is the restore.
  return copy ? workspace::put_back_other_desktop(*copy) : workspace::clear_desktop();
}

Result<void> NativeHost::write_video_still(const std::string& video, const std::string& still,
                                           const std::function<bool()>& cancelled) {
  if (!text::is_utf8(video)) return Err(std::string("video path is not valid UTF-8"));
  auto frame = still_frame(video, cancelled);
  if (!frame) return Err(frame.error());
  // Asked again because the cancel may come after the frame was read; past this point the encoding
  // and the write run to their end. The function may be empty, and calling an empty std::function
  // throws.
  if (cancelled && cancelled()) return Err(std::string("cancelled"));
  auto jpeg = os::ffmpeg::encode_jpeg(*frame, 3);
  if (!jpeg) return Err(jpeg.error());
  if (!text::is_utf8(still)) return Err(std::string("still path is not valid UTF-8"));
  const std::string tmp = temp_beside(still);
  // The rename happens only after a complete write, so a failed write leaves an earlier still
  // untouched. The unlink covers both failures and its own result does not matter.
  if (!write_file(tmp, *jpeg) || !rename_file(tmp, still)) {
    ::unlink(tmp.c_str());
    return Err("writing " + still + " failed");
  }
  return {};
}

bool NativeHost::saver_available() { return saver() != nullptr && saver()->available(); }

Result<void> NativeHost::show_desktop_picture() {
  if (!saver_available()) {
    static std::once_flag said;
    std::call_once(said, [] {
      fprintf(stderr,
              "kestarad: the X server has no screen-saver extension; the lock screen shows "
              "nothing of the engine's\n");
    });
    return {};
  }
  auto shown = main_thread::run_on_main([] { return saver()->show_desktop_picture(); });
  // Two results are nested: the outer error means that the job itself did not run, the inner one
  // is the saver's own answer.
  if (!shown) return Err(shown.error().message);
  return std::move(*shown);
}

void NativeHost::release_saver() {
  if (!saver_available()) return;
  (void)main_thread::run_on_main([] { saver()->release(); });
}

void NativeHost::show_overlay(const std::optional<OverlayFrame>& frame) {
  if (!saver_available()) return;
  (void)main_thread::run_on_main([frame] {
    SaverOverlay& s = saver_overlay();
    // Stored before anything repaints, since repaint_saver reads the frame from here and takes no
    // argument.
    s.frame = frame;
    // The saver comes on at any time: looked at once a second while there is an overlay.
    if (frame) {
      overlay_layer::keep_repainting(&s, repaint_saver);
    } else {
      overlay_layer::stop_repainting(&s);
    }
    // Shows the change at once instead of at the next tick; without a frame this call is what
    // clears the overlay.
    repaint_saver();
  });
}

std::optional<ScreenId> NativeHost::main_display() {
  auto ids = workspace::screen_ids();
  // rfind from position 0 tests the prefix alone: "screen-0" gives nothing, "1" is returned.
  if (!ids || ids->empty() || ids->front().rfind("screen-", 0) == 0) return std::nullopt;
  return ids->front();
}

}  // namespace lock_screen
