#include "app/core/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {

const app::InstallPlaces kPlaces{"/opt/kestara/lib/kestara", "/home/u/.local/lib/kestara"};

TEST(Install, Classes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/kestara/lib/kestara/Corvane.app", "installed"},
      {"/OPT/Kestara/lib/KESTARA/Corvane.app", "installed"},
      {"/home/u/.local/lib/kestara/Corvane.app", "installed"},
      {"/private/var/AppTranslocation/X/d/Corvane.app", "translocated"},
      {"/Volumes/Corvane/Corvane.app", "mountedDmg"},
      {"Volumes/Corvane/Corvane.app", "other"},
      {"/work/build/bin/kestara-ui", "other"},
      {"/", "other"},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(app::detect_install_class(path, kPlaces), want) << path;
}

TEST(Install, Offers) {
  auto o = app::install_offer("/Volumes/C/Corvane.app/Contents/MacOS/kestara-ui", kPlaces, false);
  EXPECT_EQ(o.to_value(), (json::Value{{"class", "mountedDmg"},
                                       {"offer", true},
                                       {"destination", "/home/u/.local/lib/kestara/Corvane.app"},
                                       {"fromDmg", true}}));
  o = app::install_offer("/x/AppTranslocation/Corvane.app/Contents/MacOS/kestara-ui", kPlaces,
                         true);
  EXPECT_EQ(o.install_class, "translocated");
  EXPECT_TRUE(o.offer);
  EXPECT_FALSE(o.from_dmg);
  EXPECT_EQ(o.destination, "/opt/kestara/lib/kestara/Corvane.app");
  o = app::install_offer("/work/build/bin/kestara-ui", kPlaces, true);
  EXPECT_EQ(o.install_class, "other");
  EXPECT_FALSE(o.offer);
  o = app::install_offer("/x/Corvane.app/kestara-ui", kPlaces, true);  // not in Contents/MacOS
  EXPECT_FALSE(o.offer);
}

// Copies with cp; the relaunch is recorded or fails on demand.
struct FakeRunner : app::CommandRunner {
  bool copy_fails = false;
  bool open_fails = false;
  std::vector<std::string> opened;
  Result<void> copy(const std::string& src, const std::string& dst) override {
    if (copy_fails) return Err("ditto exited with exit status: 1");
    std::system(("cp -a '" + src + "' '" + dst + "'").c_str());
    return {};
  }
  Result<void> open_new(const std::string& bundle) override {
    opened.push_back(bundle);
    if (open_fails) return Err("could not run open: No such file or directory");
    return {};
  }
};

class Move : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/move-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The system folder is missing, so not writable: the user's folder is the destination.
    places_ = {dir_ + "/missing/apps", dir_ + "/home/apps"};
    std::system(("mkdir -p " + dir_ + "/src/Corvane.app/Contents/MacOS").c_str());
    exe_ = dir_ + "/src/Corvane.app/Contents/MacOS/kestara-ui";
    std::ofstream(exe_) << "new";
    dest_ = places_.user_apps + "/Corvane.app";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_, exe_, dest_;
  app::InstallPlaces places_;
  FakeRunner runner_;
};

std::string slurp(const std::string& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Move, CopiesIntoTheUserFolderAndRelaunches) {
  auto r = app::move_to_applications(exe_, places_, false, runner_);
  EXPECT_EQ(r.status, "moved");
  EXPECT_EQ(r.destination, dest_);
  EXPECT_EQ(slurp(dest_ + "/Contents/MacOS/kestara-ui"), "new");
  EXPECT_EQ(runner_.opened, std::vector<std::string>{dest_});
}

TEST_F(Move, AnExistingCopyNeedsConfirmationThenIsReplacedOrRestored) {
  std::system(("mkdir -p " + dest_ + " && echo old > " + dest_ + "/marker").c_str());
  auto r = app::move_to_applications(exe_, places_, false, runner_);
  EXPECT_EQ(r.status, "needsConfirmation");
  EXPECT_TRUE(runner_.opened.empty());

  runner_.copy_fails = true;
  r = app::move_to_applications(exe_, places_, true, runner_);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "ditto exited with exit status: 1");
  EXPECT_EQ(slurp(dest_ + "/marker"), "old\n");  // put back

  runner_.copy_fails = false;
  r = app::move_to_applications(exe_, places_, true, runner_);
  EXPECT_EQ(r.status, "moved");
  EXPECT_EQ(slurp(dest_ + "/Contents/MacOS/kestara-ui"), "new");
  struct stat st;
  EXPECT_NE(::stat((dest_ + "/marker").c_str(), &st), 0);
}

TEST_F(Move, AFailedRelaunchIsReportedWithTheDestination) {
  runner_.open_fails = true;
  auto r = app::move_to_applications(exe_, places_, false, runner_);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "moved to " + dest_ +
                         ", but relaunching failed: could not run open: No such file or directory");
}

TEST_F(Move, NothingToDoOutsideABundleOrWhenInstalled) {
  EXPECT_EQ(app::move_to_applications("/work/build/bin/kestara-ui", places_, false, runner_).status,
            "nothingToDo");
  EXPECT_EQ(app::move_to_applications(places_.user_apps + "/Corvane.app/Contents/MacOS/kestara-ui",
                                      places_, false, runner_)
                .status,
            "nothingToDo");
}

}  // namespace
