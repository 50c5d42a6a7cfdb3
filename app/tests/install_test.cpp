/*
 * Checks how the app recognises where it runs from, when it offers to move into an applications
 * folder, how the move goes, and how the relaunched copy cleans up after the old one. The move
 * works on real files in a temporary folder, with a fake runner for copying and relaunching. It
 * leaves a marker file naming the old bundle, and the clean-up starts from such a marker. The
 * clean-up tests replace the whole system with a scripted fake and compare its log, so the order
 * of the steps is tested too.
 */
#include "app/core/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "common/fs/tests/env_var.h"

namespace {

const app::InstallPlaces kPlaces{"/opt/kestara/lib/kestara", "/home/u/.local/lib/kestara"};

TEST(Install, Classes) {
  // Install folders match without regard to letter case. AppTranslocation may stand deeper in the
  // path, but /Volumes must be at its start: without the leading slash the same path is "other".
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
  // The last argument picks the destination: false gives the user's folder, true the system one.
  // The bundle is found by going up from Contents/MacOS, so a program elsewhere gets no offer.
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
    // cp -a puts the source inside dst when dst already exists, and fails when its parent is
    // missing. The tests that look for the program at its final path therefore also show that the
    // mover cleared the way and made the parent folder.
    std::system(("cp -a '" + src + "' '" + dst + "'").c_str());
    return {};
  }
  Result<void> open_new(const std::string& bundle) override {
    // Recorded before the failure is returned, so a failed relaunch still counts as an attempt.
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
    // Created here and not as a plain member because the folder name is known only after mkdtemp.
    // It keeps the marker file inside the temporary folder.
    data_home_ = std::make_unique<EnvVar>("XDG_DATA_HOME", dir_ + "/data");
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string marker() const { return dir_ + "/data/kestara/pending_detach_dmg"; }
  std::string dir_, exe_, dest_;
  app::InstallPlaces places_;
  FakeRunner runner_;
  std::unique_ptr<EnvVar> data_home_;
};

// A missing file reads as an empty string, so a comparison with real content also fails when the
// file is absent.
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
  // The relaunched copy learns which old copy's engine to stop.
  EXPECT_EQ(slurp(marker()), dir_ + "/src/Corvane.app");
  EXPECT_EQ(r.warning, std::nullopt);
}

TEST_F(Move, AnExistingCopyNeedsConfirmationThenIsReplacedOrRestored) {
  std::system(("mkdir -p " + dest_ + " && echo old > " + dest_ + "/marker").c_str());
  // Without the overwrite flag an existing copy stops the move before anything is relaunched.
  auto r = app::move_to_applications(exe_, places_, false, runner_);
  EXPECT_EQ(r.status, "needsConfirmation");
  EXPECT_TRUE(runner_.opened.empty());

  // The old bundle must survive a copy that fails halfway through the replacement. Its marker file
  // still reads "old", with the newline that echo added.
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
  // The old marker file is gone, so the new bundle replaced the folder as a whole and was not
  // merged into it.
  EXPECT_NE(::stat((dest_ + "/marker").c_str(), &st), 0);
}

TEST_F(Move, AFailedRelaunchIsReportedWithTheDestination) {
  runner_.open_fails = true;
  auto r = app::move_to_applications(exe_, places_, false, runner_);
  // The copy itself is in place by now, so the error names the destination for the user to open by
  // hand.
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "moved to " + dest_ +
                         ", but relaunching failed: could not run open: No such file or directory");
}

TEST_F(Move, NothingToDoOutsideABundleOrWhenInstalled) {
  EXPECT_EQ(app::move_to_applications("/work/build/bin/kestara-ui", places_, false, runner_).status,
            "nothingToDo");
  // This path need not exist: its place under the user's applications folder is enough to count as
  // installed.
  EXPECT_EQ(app::move_to_applications(places_.user_apps + "/Corvane.app/Contents/MacOS/kestara-ui",
                                      places_, false, runner_)
                .status,
            "nothingToDo");
}

}  // namespace

namespace {

// A scripted system: the engine stays for `engine_passes` looks, the detach fails `detach_fails`
// times; everything done is recorded in order.
struct FakeFinishWorld : app::MoveFinishWorld {
  std::optional<std::string> marker;
  int engine_passes = 0;
  int detach_fails = 0;
  std::vector<std::string> log;

  std::optional<std::string> read_marker() override { return marker; }
  void remove_marker() override { log.push_back("remove marker"); }
  // Each look uses up one pass and returns the same two processes until none are left. terminate
  // does not shorten this, so a test can script an engine that outlives its TERM.
  std::vector<pid_t> engine_pids(const std::string& engine) override {
    log.push_back("look " + engine);
    if (engine_passes == 0) return {};
    --engine_passes;
    return {41, 42};
  }
  void terminate(pid_t pid, const std::string&) override {
    log.push_back("TERM " + std::to_string(pid));
  }
  bool detach(const std::string& volume) override {
    log.push_back("detach " + volume);
    // The counter is compared before it drops: starting at 2, two calls return false and the third
    // true.
    return detach_fails-- <= 0;
  }
  // Only logged, so the waits cost no test time.
  void sleep(std::chrono::milliseconds d) override {
    log.push_back("sleep " + std::to_string(d.count()));
  }
  void ensure_daemon() override { log.push_back("ensure engine"); }
  void say(const std::string& line) override { log.push_back(line); }
};

}  // namespace

TEST(Install, FinishMoveIgnoresAMissingOrForeignMarker) {
  FakeFinishWorld none;
  app::finish_move_off_dmg(none);
  // Without a marker nothing at all happens, not even a removal.
  EXPECT_TRUE(none.log.empty());
  // A marker that is no absolute path to an .app bundle is removed, and no engine is looked for or
  // started.
  for (const char* text : {"/Volumes", "/tmp/Corvane", "Volumes/C/Corvane.app", "/", ""}) {
    FakeFinishWorld w;
    w.marker = text;
    app::finish_move_off_dmg(w);
    EXPECT_EQ(w.log, std::vector<std::string>{"remove marker"}) << text;
  }
}

TEST(Install, FinishMoveStopsTheOldEngineDetachesAndStartsOurs) {
  FakeFinishWorld w;
  // The marker is trimmed at both ends, but the space inside the volume name must survive.
  w.marker = "  /Volumes/Corvane 1/Corvane.app\n";
  // Two passes mean that the first look finds the engine and sends TERM, the second finds it again
  // and only waits, and the third finds nothing. Two failed detaches then lead to success on try
  // 3, with 2000 ms between tries. The marker goes last, so it is still there if the process dies
  // earlier.
  w.engine_passes = 2;
  w.detach_fails = 2;
  app::finish_move_off_dmg(w);
  const std::string engine = "/Volumes/Corvane 1/Corvane.app/Contents/MacOS/kestarad";
  EXPECT_EQ(
      w.log,
      (std::vector<std::string>{
          "kestara-ui: finishing the move off /Volumes/Corvane 1/Corvane.app — "
          "detaching /Volumes/Corvane 1",
          "look " + engine, "TERM 41", "TERM 42", "sleep 200",  // TERM once only
          "look " + engine, "sleep 200", "look " + engine, "detach /Volumes/Corvane 1",
          "sleep 2000", "detach /Volumes/Corvane 1", "sleep 2000", "detach /Volumes/Corvane 1",
          "kestara-ui: detached /Volumes/Corvane 1 (try 3)", "ensure engine", "remove marker"}));
}

TEST(Install, FinishMoveFromAFolderStopsTheOldEngineOnly) {
  FakeFinishWorld w;
  // The old bundle lies in an ordinary folder, so there is no volume to detach; our own engine is
  // started all the same.
  w.marker = "/home/u/Downloads/Corvane.app\n";
  w.engine_passes = 1;
  app::finish_move_off_dmg(w);
  const std::string engine = "/home/u/Downloads/Corvane.app/Contents/MacOS/kestarad";
  EXPECT_EQ(w.log, (std::vector<std::string>{
                       "kestara-ui: finishing the move from /home/u/Downloads/Corvane.app",
                       "look " + engine, "TERM 41", "TERM 42", "sleep 200", "look " + engine,
                       "ensure engine", "remove marker"}));
}

TEST(Install, FinishMoveGivesUpWithoutForcing) {
  FakeFinishWorld w;
  w.marker = "/Volumes/C/Corvane.app";
  // More than the code will ever try, so both loops end by their own limits: 25 looks and 5
  // detaches.
  w.engine_passes = 1000;
  w.detach_fails = 1000;
  app::finish_move_off_dmg(w);
  // Matches the start of a line only, since the spoken messages contain "detach" as well.
  const auto count = [&](std::string_view prefix) {
    return std::count_if(w.log.begin(), w.log.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(count("look "), 25);
  EXPECT_EQ(count("TERM "), 2);
  EXPECT_EQ(count("detach "), 5);
  // The wait falls between tries and not after the last one, hence four for five tries.
  EXPECT_EQ(count("sleep 2000"), 4);
  // The warning comes after the last look, before the five tries.
  EXPECT_EQ(w.log[w.log.size() - 13],
            "kestara-ui: daemon off the DMG did not exit; detach will likely fail: "
            "/Volumes/C/Corvane.app/Contents/MacOS/kestarad");
  EXPECT_EQ(w.log[w.log.size() - 3],
            "kestara-ui: could not detach /Volumes/C — leaving it mounted (never forced)");
  // Giving up on the volume does not stop the rest: our engine is started and the marker removed,
  // so the next start does not repeat the attempt.
  EXPECT_EQ(w.log[w.log.size() - 2], "ensure engine");
  EXPECT_EQ(w.log.back(), "remove marker");
}
