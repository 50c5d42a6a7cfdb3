/*
 * Simulates a screen saver that can be held, covered with overlays and released, and logs the
 * calls that took effect. The saver counts as showing only while it is both held here and switched
 * on by the test, so neither `show_desktop_picture` nor `set_saver_on` is enough alone.
 */
#include "os/model/lock_screen_model.h"

#include "os/api/threads.h"

namespace os::model {

void ModelLockScreen::set_taken_by_other(bool taken) {
  std::lock_guard lock(mutex_);
  taken_ = taken;
}

void ModelLockScreen::set_saver_on(bool on) {
  std::lock_guard lock(mutex_);
  on_ = on;
}

std::vector<std::string> ModelLockScreen::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<ScreenOverlay> ModelLockScreen::overlays() const {
  std::lock_guard lock(mutex_);
  return overlays_;
}

Result<void> ModelLockScreen::show_desktop_picture() {
  std::lock_guard lock(mutex_);
  if (!available_) return Err("the X server has no screen-saver extension");
  if (taken_) return Err("the X screen saver belongs to another program");
  held_ = true;
  log_.push_back("show desktop picture");
  return {};
}

void ModelLockScreen::release() {
  std::lock_guard lock(mutex_);
  // Releasing without a hold changes nothing and adds no line to the log.
  if (!held_) return;
  held_ = false;
  overlays_.clear();
  log_.push_back("release");
}

bool ModelLockScreen::showing() {
  std::lock_guard lock(mutex_);
  return held_ && on_;
}

void ModelLockScreen::set_overlay(const std::vector<ScreenOverlay>& overlays) {
  std::lock_guard lock(mutex_);
  // Clearing what is already clear is not logged: two screens, then empty twice, gives "overlay 2"
  // and "overlay 0".
  if (overlays.empty() && overlays_.empty()) return;
  overlays_ = overlays;
  log_.push_back("overlay " + std::to_string(overlays.size()));
}

}  // namespace os::model
