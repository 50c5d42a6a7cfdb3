/*
 * Lets tests run the lock-screen code against screens held in memory and files under a fresh
 * temporary directory. SetUp makes the directory, points the environment at it and then installs
 * the fake host, so the tested code reaches both by its usual lookups. The host logs calls as text
 * and updates its picture list the way a desktop would, and tests steer it through its public
 * fields. One mutex guards the logs and the pictures, because worker threads may call in.
 */
#pragma once
// A private data folder (XDG_DATA_HOME and XDG_RUNTIME_DIR in a temporary directory) and a
// recording lock-screen host with scriptable screens and desktop pictures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fs/tests/env_var.h"
#include "engine/stills/native/lock_screen/host.h"

namespace lock_test {

namespace fs = std::filesystem;

class RecordingHost final : public lock_screen::Host {
 public:
  Result<std::vector<ScreenId>> screen_ids() override {
    std::lock_guard lock(mutex);
    return screens;
  }
  Result<std::vector<lock_screen::DesktopImage>> desktop_images(
      const std::vector<ScreenId>& wanted) override {
    std::lock_guard lock(mutex);
    std::vector<lock_screen::DesktopImage> out;
    // The result follows the order of `pictures`, not of `wanted`, and a wanted screen without an
    // entry is simply absent.
    for (const auto& image : pictures) {
      if (std::find(wanted.begin(), wanted.end(), image.screen) != wanted.end())
        out.push_back(image);
    }
    return out;
  }
  Result<void> set_desktop_image(const std::string& path,
                                 const std::vector<ScreenId>& targets) override {
    std::lock_guard lock(mutex);
    // Logged before the refusal, so a test sees attempts that failed as well.
    calls.push_back("set " + path);
    if (refuse_set && path.find(*refuse_set) != std::string::npos) return Err("refused");
    // Only existing entries change: a target that has no picture yet gets none, so a test must
    // list it in `pictures` first.
    for (auto& image : pictures) {
      if (std::find(targets.begin(), targets.end(), image.screen) != targets.end()) {
        image.path = path;
        image.origin = lock_screen::DesktopOrigin::Engine;
      }
    }
    return {};
  }
  // Writes "<dir>/original-root-0.png" unless told to fail.
  Result<std::string> save_other_desktop(const std::string& dir) override {
    std::lock_guard lock(mutex);
    calls.push_back("save other");
    if (refuse_copy) return Err("copying the desktop picture failed: BadMatch");
    const std::string copy = dir + "/original-root-0.png";
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // The name is fixed, and a second copy replaces the first.
    std::ofstream(copy) << "png";
    return copy;
  }
  // The copy's picture comes back as the other program's, which names no file.
  Result<void> put_back_desktop(const std::optional<std::string>& copy) override {
    std::lock_guard lock(mutex);
    calls.push_back("put back " + copy.value_or("no picture"));
    // Only a named copy can be refused; going back to no picture succeeds whatever `refuse_set`
    // holds.
    if (refuse_set && copy && copy->find(*refuse_set) != std::string::npos) return Err("refused");
    // Every screen changes, unlike in set_desktop_image, because the copy stands for the whole
    // desktop.
    for (auto& image : pictures) {
      image.path = std::nullopt;
      image.origin = copy ? lock_screen::DesktopOrigin::Other : lock_screen::DesktopOrigin::Nobody;
    }
    return {};
  }
  // Takes `still_delay`, asking all the while whether it is still wanted.
  Result<void> write_video_still(const std::string& video, const std::string& still,
                                 const std::function<bool()>& cancelled) override {
    using namespace std::chrono_literals;
    // Sleeps in steps of 10 ms, so a delay of 25 ms takes three. With the default of 0 the loop is
    // skipped and `cancelled` is not called. The mutex is not held, which lets other calls go on
    // meanwhile.
    for (auto waited = 0ms; waited < still_delay; waited += 10ms) {
      if (cancelled()) return Err("cancelled");
      std::this_thread::sleep_for(10ms);
    }
    std::ofstream(still) << "jpeg of " << video;
    return {};
  }
  bool saver_available() override { return true; }
  Result<void> show_desktop_picture() override {
    std::lock_guard lock(mutex);
    calls.push_back("show saver");
    return {};
  }
  void release_saver() override {
    std::lock_guard lock(mutex);
    calls.push_back("release saver");
  }
  void show_overlay(const std::optional<OverlayFrame>& frame) override {
    std::lock_guard lock(mutex);
    overlays.push_back(frame);
  }
  std::optional<ScreenId> main_display() override { return main; }

  // Public so that a test can hold it while it reads the logs and workers may still be running.
  std::mutex mutex;
  std::vector<ScreenId> screens{"1", "2"};
  std::vector<lock_screen::DesktopImage> pictures;
  std::vector<std::string> calls;
  std::vector<std::optional<OverlayFrame>> overlays;
  std::optional<std::string> refuse_set;  // setting or putting back a path holding it fails
  bool refuse_copy = false;
  std::chrono::milliseconds still_delay{0};
  std::optional<ScreenId> main = "1";
};

class LockTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lock-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string, which holds the real path
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "run");
    // The XDG rules want the runtime directory open to its owner alone.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    data_.emplace("XDG_DATA_HOME", (root_ / "data").string());
    run_.emplace("XDG_RUNTIME_DIR", (root_ / "run").string());
    mode_.emplace("KESTARA_LOCK_SCREEN_MODE", std::nullopt);
    // Only a pointer is handed over, and the host dies with the fixture, so work that a test
    // starts has to end before the test does.
    lock_screen::install_host(&host_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path data() const { return root_ / "data" / "kestara"; }
  fs::path lock_dir() const { return data() / "lockscreen"; }
  fs::path documents() const {
    return data() / "containers/app.corvane.ui.wallpaper-extension/Data/Documents";
  }
  // A missing file reads as an empty string; a test that must tell the two apart asks for
  // existence itself.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& p, const std::string& text) {
    // Creates the whole path, so a test can write into documents() without preparing it.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  fs::path root_;
  // Optionals, because the values are known only once SetUp has made the folder. They stay in
  // force through TearDown and end with the fixture.
  std::optional<EnvVar> data_, run_, mode_;
  RecordingHost host_;
};

}  // namespace lock_test
