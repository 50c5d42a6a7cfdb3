#pragma once
// The model's lock screen: tests turn the saver on and off, let another program hold it or take
// the screen-saver extension away, and read what the engine asked of it in order.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "os/api/lock_screen.h"

namespace os::model {

class ModelLockScreen final : public LockScreen {
 public:
  // Test side, any thread.
  void set_available(bool available) { available_ = available; }
  void set_taken_by_other(bool taken);
  void set_saver_on(bool on);
  // "show desktop picture", "release", "overlay <n screens>", in call order.
  std::vector<std::string> log() const;
  std::vector<ScreenOverlay> overlays() const;

  bool available() override { return available_; }
  Result<void> show_desktop_picture() override;
  void release() override;
  bool showing() override;
  void set_overlay(const std::vector<ScreenOverlay>& overlays) override;

 private:
  std::atomic<bool> available_{true};
  mutable std::mutex mutex_;
  bool taken_ = false;
  bool on_ = false;
  bool held_ = false;
  std::vector<std::string> log_;
  std::vector<ScreenOverlay> overlays_;
};

}  // namespace os::model
