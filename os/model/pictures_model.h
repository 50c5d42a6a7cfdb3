#pragma once
// Recording stand-ins for the views' contents and the system desktop picture. Every call is a
// line of `log()`; main thread only, like the real ones.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/api/desktop_picture.h"
#include "os/api/layers.h"

namespace os::model {

// Lines: "contents <view> <w>x<h> <fit>", "fit <view> <fit>", "backdrop <view> view <id>" or
// "backdrop <view> desktop", "overlay <view> <x>,<y> <w>x<h>" or "overlay <view> none",
// "forget <view>". Fits are their numbers (0 fill … 3 center).
class LayersModel final : public Layers {
 public:
  void set_contents(ViewId view, std::shared_ptr<const Picture> picture, Fit fit) override;
  void set_fit(ViewId view, Fit fit) override;
  void set_backdrop(ViewId view, const Backdrop& source) override;
  void set_overlay(ViewId view, const OverlayImage* overlay) override;
  void forget(ViewId view) override;

  std::vector<std::string> log() const;
  void clear_log();

 private:
  void record(std::string line);

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// Lines: "set <path> <id>:<fit> …", "set whole", "save other <folder>", "put back other
// <width>x<height>" (the copy's size) and "clear". The desktop starts without a picture;
// `set_other` puts another program's there, which `put_back_other` finds alive until `clear` or
// `reset`. `fail_with` makes the next changes fail with that text.
class DesktopPicturesModel final : public DesktopPictures {
 public:
  Result<void> set(const Picture& picture, const std::string& path,
                   const std::vector<DesktopTarget>& targets) override;
  std::map<std::string, std::string> paths() override;
  DesktopOrigin origin() override;
  // Answers "<folder>/original-root-0.png" and writes nothing.
  Result<std::string> save_other(const std::string& folder) override;
  bool put_back_other(const Picture& copy) override;
  Result<void> set_whole(const Picture& picture) override;
  Result<void> clear() override;

  void set_other();
  void fail_with(std::string error);
  std::vector<std::string> log() const;
  void reset();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::map<std::string, std::string> paths_;
  DesktopOrigin origin_ = DesktopOrigin::Nobody;
  bool other_lives_ = false;
  std::string failure_;
};

}  // namespace os::model
