/*
 * Records calls on view contents and on the desktop picture as text lines that tests compare. The
 * layers half keeps nothing but its log, while the desktop half also tracks which file each target
 * shows, whose picture is up and whether another program's picture can still be restored. Calls
 * that belong to the main thread are checked first and then take the object's mutex, which also
 * lets logs be read from other threads.
 */
#include "os/model/pictures_model.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/api/threads.h"

namespace os::model {
namespace {

// ADD_FAILURE marks the running test as failed but does not stop it, so an off-thread call is
// still carried out and recorded.
void main_thread_only(const char* call) {
  if (!is_main_thread()) ADD_FAILURE() << call << " called off the main thread";
}

std::string fit_text(Fit fit) { return std::to_string(static_cast<int>(fit)); }

}  // namespace

void LayersModel::record(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
}

void LayersModel::set_contents(ViewId view, std::shared_ptr<const Picture> picture, Fit fit) {
  main_thread_only("set_contents");
  // `picture` is dereferenced for its size and must not be null.
  record("contents " + std::to_string(view) + " " + std::to_string(picture->width) + "x" +
         std::to_string(picture->height) + " " + fit_text(fit));
}

void LayersModel::set_fit(ViewId view, Fit fit) {
  main_thread_only("set_fit");
  record("fit " + std::to_string(view) + " " + fit_text(fit));
}

void LayersModel::set_backdrop(ViewId view, const Backdrop& source) {
  main_thread_only("set_backdrop");
  record("backdrop " + std::to_string(view) + " " +
         (source.picture_of ? "view " + std::to_string(*source.picture_of) : "desktop"));
}

void LayersModel::set_overlay(ViewId view, const OverlayImage* overlay) {
  main_thread_only("set_overlay");
  // A null overlay means the view's overlay is removed and is logged as "none".
  record("overlay " + std::to_string(view) + " " +
         (overlay ? std::to_string(overlay->x) + "," + std::to_string(overlay->y) + " " +
                        std::to_string(overlay->picture.width) + "x" +
                        std::to_string(overlay->picture.height)
                  : "none"));
}

void LayersModel::forget(ViewId view) {
  main_thread_only("forget");
  record("forget " + std::to_string(view));
}

std::vector<std::string> LayersModel::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void LayersModel::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

Result<void> DesktopPicturesModel::set(const Picture&, const std::string& path,
                                       const std::vector<DesktopTarget>& targets) {
  main_thread_only("desktop set");
  std::lock_guard lock(mutex_);
  // Checked before anything is touched, so a failed change leaves paths, origin and log as they
  // were. The failure stays until `fail_with` gets an empty text or `reset` runs.
  if (!failure_.empty()) return Err(failure_);
  std::string line = "set " + path;
  for (const DesktopTarget& target : targets) {
    line += " " + target.id + ":" + fit_text(target.fit);
    // Targets missing from this call keep the path they had. With "/a.png" for target "1" at fit 0
    // and target "2" at fit 3, the line is "set /a.png 1:0 2:3".
    paths_[target.id] = path;
  }
  // `other_lives_` is left alone: the engine's picture covers another program's without ending it,
  // so `put_back_other` can still succeed.
  origin_ = DesktopOrigin::Engine;
  log_.push_back(line);
  return {};
}

DesktopOrigin DesktopPicturesModel::origin() {
  main_thread_only("desktop origin");
  std::lock_guard lock(mutex_);
  return origin_;
}

Result<std::string> DesktopPicturesModel::save_other(const std::string& folder) {
  main_thread_only("desktop save other");
  std::lock_guard lock(mutex_);
  // Only a picture that is up right now can be saved; once `set` has replaced it, this fails even
  // though `put_back_other` would work.
  if (origin_ != DesktopOrigin::Other) return Err(std::string("no picture of another program"));
  log_.push_back("save other " + folder);
  return folder + "/original-root-0.png";
}

bool DesktopPicturesModel::put_back_other(const Picture& copy) {
  main_thread_only("desktop put back other");
  std::lock_guard lock(mutex_);
  if (!other_lives_) return false;
  paths_.clear();
  origin_ = DesktopOrigin::Other;
  log_.push_back(fmt::format("put back other {}x{}", copy.width, copy.height));
  return true;
}

Result<void> DesktopPicturesModel::set_whole(const Picture&) {
  main_thread_only("desktop set whole");
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return Err(failure_);
  // A whole picture has no file per target and counts as another program's from here on, so
  // `origin`, `save_other` and `put_back_other` treat it like the one from `set_other`.
  paths_.clear();
  origin_ = DesktopOrigin::Other;
  other_lives_ = true;
  log_.push_back("set whole");
  return {};
}

Result<void> DesktopPicturesModel::clear() {
  main_thread_only("desktop clear");
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return Err(failure_);
  paths_.clear();
  origin_ = DesktopOrigin::Nobody;
  other_lives_ = false;
  log_.push_back("clear");
  return {};
}

// Sets up a test's starting state, so it adds no log line, ignores `failure_` and may be called
// from any thread.
void DesktopPicturesModel::set_other() {
  std::lock_guard lock(mutex_);
  paths_.clear();
  origin_ = DesktopOrigin::Other;
  other_lives_ = true;
}

std::map<std::string, std::string> DesktopPicturesModel::paths() {
  main_thread_only("desktop paths");
  std::lock_guard lock(mutex_);
  return paths_;
}

void DesktopPicturesModel::fail_with(std::string error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<std::string> DesktopPicturesModel::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void DesktopPicturesModel::reset() {
  std::lock_guard lock(mutex_);
  log_.clear();
  paths_.clear();
  origin_ = DesktopOrigin::Nobody;
  other_lives_ = false;
  failure_.clear();
}

}  // namespace os::model
