#include "os/model/pictures_model.h"

#include <gtest/gtest.h>

#include "os/api/threads.h"

namespace os::model {
namespace {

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
  if (!failure_.empty()) return Err(failure_);
  std::string line = "set " + path;
  for (const DesktopTarget& target : targets) {
    line += " " + target.id + ":" + fit_text(target.fit);
    paths_[target.id] = path;
  }
  log_.push_back(line);
  return {};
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

void DesktopPicturesModel::clear() {
  std::lock_guard lock(mutex_);
  log_.clear();
  paths_.clear();
  failure_.clear();
}

}  // namespace os::model
