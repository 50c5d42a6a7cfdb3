/*
 * Drives the way back from the engine's lock-screen stills to the user's own pictures. A test sets
 * what the fixture's host shows and what the backup file holds, then runs restore_original and
 * compares the host's recorded calls, the files left in the lock folder and the text on stderr.
 * What a run cannot put back must stay in the backup, so several tests run the restore again over
 * the state the first run left. Two tests start a worker and then stop the engine under it. The
 * last one takes extension mode from a failed install to its removal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/notify/notify.h"
#include "engine/stills/native/lock_screen/extension_mode.h"
#include "engine/stills/native/lock_screen/lock_screen.h"
#include "engine/stills/native/lock_screen/restore.h"
#include "engine/stills/native/lock_screen/tests/lock_fixture.h"
#include "engine/stills/native/lock_screen/wallpaper_store.h"

namespace {

using lock_test::LockTest;
using testing::ElementsAre;
using testing::HasSubstr;

class LockRestore : public LockTest {
 protected:
  // Gives back the full path of the new script, ready to be put into an environment variable that
  // names a program.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = root_ / name;
    // The shebang line and the mode bits set next let the file be started directly as a program.
    // The last command of body decides the exit status.
    write(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
};

// An entry leaves the backup when its picture is set or when its screen shows something that is
// not a still. A refused set keeps the entry.
TEST_F(LockRestore, RecordedPicturesComeBackAndAFailedOneKeepsItsEntry) {
  std::filesystem::create_directories(lock_dir());
  write(root_ / "one.png", "1");
  write(root_ / "two.png", "2");
  // No file is written under this name. The restore takes the screen for one showing a still
  // because of the path alone.
  const std::string still = (lock_dir() / "0000000000000001.jpg").string();
  host_.screens = {"1", "2", "3"};
  // Screen 3 shows a picture chosen since, so /user/old.png must not be set over it. Entry 9
  // belongs to a screen that is not in the list, and it is dropped too.
  host_.pictures = {{"1", still}, {"2", still}, {"3", "/user/changed.png"}};
  // A part of the path is enough: the set call gets the full path under root_, which contains this
  // name.
  host_.refuse_set = "two.png";
  ASSERT_TRUE(lock_screen::save_desktop_backup(lock_dir(), {{"1", (root_ / "one.png").string()},
                                                            {"2", (root_ / "two.png").string()},
                                                            {"3", "/user/old.png"},
                                                            {"9", "/detached.png"}}));

  testing::internal::CaptureStderr();
  lock_screen::restore_original();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("kestarad: restoring the original wallpaper failed: refused"));
  // The refused set for two.png is recorded as well, and the failure does not keep the saver from
  // being released at the end.
  EXPECT_THAT(host_.calls, ElementsAre("set " + (root_ / "one.png").string(),
                                       "set " + (root_ / "two.png").string(), "release saver"));
  // Only the entry whose picture could not be set is kept for the next run.
  EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()),
            (lock_screen::DesktopBackup{{"2", (root_ / "two.png").string()}}));

  // With the refusal lifted the second run sets two.png. That empties the backup, and the file is
  // then removed rather than left without entries.
  host_.refuse_set.reset();
  lock_screen::restore_original();
  EXPECT_FALSE(std::filesystem::exists(lock_dir() / "original-desktop.json"));
}

// A screen is restored when two things hold: it shows a still from the lock folder, and the backup
// has an entry for it. Screens 2 to 5 fail the first condition and screen 6 the second.
TEST_F(LockRestore, OnlyScreensShowingAStillAreRestored) {
  using lock_screen::DesktopOrigin;
  const std::string dir = lock_dir().string();
  const std::string still = dir + "/0000000000000001.jpg";
  const std::string copy = dir + "/original-root-0.png";
  // An entry without a value says that the desktop had no picture, which can be restored. A
  // missing entry, as for screen 6, says that nothing is known.
  const lock_screen::DesktopBackup backup{
      {"1", std::nullopt}, {"2", std::nullopt}, {"3", copy}, {"4", "/u.png"}, {"5", "/v.png"}};
  // The path for screen 5 begins with the same characters as dir, so comparing string prefixes
  // alone would take it for a still. The separator after the folder's name has to count.
  const std::vector<lock_screen::DesktopImage> pictures{
      {"1", still},                                // a still over no picture
      {"2", std::nullopt, DesktopOrigin::Nobody},  // no picture now: nothing to undo
      {"3", copy},                                 // the copy put back already
      {"4", std::nullopt, DesktopOrigin::Other},   // another program's picture since
      {"5", dir + "-old/elsewhere.png"},           // a user's file beside the folder
      {"6", still},                                // no entry
  };
  // The empty value inside the pair is an instruction to show no picture. It does not mean that
  // screen 1 was skipped.
  EXPECT_EQ(lock_screen::stills_to_restore(pictures, dir, backup),
            (std::vector<std::pair<ScreenId, std::optional<std::string>>>{{"1", std::nullopt}}));
}

// Putting back no picture or a copy acts on the whole desktop, so it has to come before the set
// for screen 1, which it would otherwise cover.
TEST_F(LockRestore, TheWholeDesktopComesBackOnceBeforeTheScreensOwnPictures) {
  std::filesystem::create_directories(lock_dir());
  write(root_ / "own.png", "1");
  const std::string still = (lock_dir() / "0000000000000001.jpg").string();
  host_.screens = {"1", "2", "3"};
  host_.pictures = {{"1", still}, {"2", still}, {"3", still}};
  ASSERT_TRUE(lock_screen::save_desktop_backup(
      lock_dir(), {{"1", (root_ / "own.png").string()}, {"2", std::nullopt}, {"3", std::nullopt}}));
  lock_screen::restore_original();
  // ElementsAre also checks the order. Screens 2 and 3 share one call, since the first one has
  // already cleared the desktop for both.
  EXPECT_THAT(host_.calls, ElementsAre("put back no picture", "set " + (root_ / "own.png").string(),
                                       "release saver"));
  EXPECT_FALSE(std::filesystem::exists(lock_dir() / "original-desktop.json"));

  // The copy of another program's picture stays with its entries while it cannot be put back,
  // and goes with them once it is back; a third run has nothing to do.
  const std::string copy = (lock_dir() / "original-root-0.png").string();
  write(copy, "png");
  host_.calls.clear();
  // Screen 3 shows the user's own file by now and has no entry, so the runs below leave it alone.
  host_.pictures = {{"1", still}, {"2", still}, {"3", (root_ / "own.png").string()}};
  const lock_screen::DesktopBackup backup{{"1", copy}, {"2", copy}};
  ASSERT_TRUE(lock_screen::save_desktop_backup(lock_dir(), backup));
  // Matches the file name of the copy, so putting it back fails while the copy itself is still on
  // disk.
  host_.refuse_set = "original-root";
  lock_screen::restore_original();
  EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()), backup);
  EXPECT_TRUE(std::filesystem::exists(copy));
  host_.refuse_set.reset();
  lock_screen::restore_original();
  lock_screen::restore_original();
  // Three runs are recorded here. The refused one tries the copy for screen 1 and again for screen
  // 2, then releases the saver. The next succeeds at the first try, which serves both screens. The
  // last finds no entry and only releases the saver.
  EXPECT_THAT(host_.calls, ElementsAre("put back " + copy, "put back " + copy, "release saver",
                                       "put back " + copy, "release saver", "release saver"));
  // Once back, the picture counts as another program's again and no longer as a still, so a later
  // run has no reason to touch it.
  EXPECT_EQ(host_.pictures[0].origin, lock_screen::DesktopOrigin::Other);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(lock_dir() / "original-desktop.json"));
}

TEST_F(LockRestore, AGoneOriginalLeavesTheStill) {
  std::filesystem::create_directories(lock_dir());
  const std::string still = (lock_dir() / "0000000000000001.jpg").string();
  host_.pictures = {{"1", still}};
  // Nothing exists at this path. Taking the still away would leave the screen with no picture to
  // replace it, so the restore reports the file and keeps what is shown.
  ASSERT_TRUE(lock_screen::save_desktop_backup(lock_dir(), {{"1", "/gone.png"}}));
  testing::internal::CaptureStderr();
  lock_screen::restore_original();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("kestarad: original wallpaper /gone.png is gone; leaving the still"));
  EXPECT_EQ(host_.pictures[0].path, still);
}

TEST_F(LockRestore, AWorkerRunningAtShutdownWritesNothingAfterTheRestore) {
  write(root_ / "clip.mp4", "video");
  host_.pictures = {{"1", "/p1.png"}};
  // Long enough for the worker to be still busy with the clip when restore_original is called.
  host_.still_delay = std::chrono::milliseconds(500);
  // The empty list of screens stands for all of them.
  lock_screen::show_for({(root_ / "clip.mp4").string(), MediaKind::Video}, {}, false);
  lock_screen::restore_original();
  // The wait has to come before the checks. Half a second of work fits well into the five seconds,
  // so a late set or a late backup file would have happened by then.
  EXPECT_TRUE(lock_screen::wait_for_workers(std::chrono::seconds(5)));
  EXPECT_THAT(host_.calls, ElementsAre("release saver"));
  EXPECT_FALSE(std::filesystem::exists(lock_dir() / "original-desktop.json"));
}

// Covers begin_stop without a restore: work under way is cut short, not waited for.
TEST_F(LockRestore, AStillBeingMadeWhenTheStopBeginsIsGivenUp) {
  const std::string clip = (root_ / "clip.mp4").string();
  write(clip, "video");
  host_.pictures = {{"1", "/p1.png"}};
  // Far longer than the five seconds allowed below, so the wait can only succeed if the worker
  // gives up early.
  host_.still_delay = std::chrono::seconds(60);
  testing::internal::CaptureStderr();
  lock_screen::show_for({clip, MediaKind::Video}, {}, false);
  lock_screen::begin_stop();
  EXPECT_TRUE(lock_screen::wait_for_workers(std::chrono::seconds(5)));
  // Giving up is not a failure, so nothing is reported for it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(host_.calls.empty());
  // still_name gives the file the worker would have made. Its absence shows that no partial still
  // is left behind.
  EXPECT_FALSE(
      std::filesystem::exists(lock_dir() / lock_screen::still_name(clip, MediaKind::Video)));
}

TEST_F(LockRestore, WithNoScreenToReadTheBackupAndItsCopyStayForARunThatSeesThem) {
  std::filesystem::create_directories(lock_dir());
  const std::string still = (lock_dir() / "0000000000000001.jpg").string();
  const std::string copy = (lock_dir() / "original-root-0.png").string();
  write(copy, "png");
  const lock_screen::DesktopBackup backup{{"1", copy}, {"2", copy}};
  ASSERT_TRUE(lock_screen::save_desktop_backup(lock_dir(), backup));
  // An empty list means that the screens cannot be read, not that they are all detached. Dropping
  // the entries here would lose the user's picture for good.
  host_.screens = {};  // no display
  lock_screen::restore_original();
  EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()), backup);
  EXPECT_TRUE(std::filesystem::exists(copy));

  // Screen 1 shows the still again and gets the picture back; screen 2 is known to be gone.
  host_.screens = {"1"};
  // With one screen listed, the list can be relied on: screen 2 is missing from it, so its entry
  // goes and no longer holds the copy back.
  host_.pictures = {{"1", still}};
  lock_screen::restore_original();
  // The first release belongs to the run without screens, which did nothing else.
  EXPECT_THAT(host_.calls, ElementsAre("release saver", "put back " + copy, "release saver"));
  EXPECT_FALSE(std::filesystem::exists(lock_dir() / "original-desktop.json"));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// The steps build on each other, since the config's generation and the staged files carry over
// from one to the next. Moving or removing a step changes the numbers expected after it.
TEST_F(LockRestore, ExtensionModeInstallsAndTheRestoreTakesItBack) {
  // What the script prints and its exit status both end up in the error text below, including the
  // newline that echo adds.
  EnvVar failing("KESTARA_WALLPAPER_EXTENSION",
                 script("BadExtension", "echo not registered >&2; exit 1"));
  write(root_ / "clip.MOV", "video bytes");
  const std::string source = (root_ / "clip.MOV").string();
  std::filesystem::create_directories(lock_dir());
  auto extension = lock_screen::use_extension_mode(true);
  ASSERT_TRUE(extension);
  // Both the argument and the environment can turn the mode off: false gives nothing here, and
  // further down the value "still" wins over true.
  EXPECT_FALSE(lock_screen::use_extension_mode(false));
  auto failed = lock_screen::install_extension_mode(lock_dir(), *extension, source, {"1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "wallpaper extension check failed (exit status: 1): not registered\n");

  // Exits with 3 unless its first argument is --check, so a successful install also proves how the
  // extension is called.
  EnvVar good("KESTARA_WALLPAPER_EXTENSION",
              script("CorvaneWallpaperExtension", "[ \"$1\" = --check ] || exit 3"));
  // The exec replaces the shell with sleep, so the process started is the one that gets stopped
  // and no child outlives it.
  EnvVar agent("KESTARA_WALLPAPER_AGENT", script("agent", "exec sleep 30"));
  // Opened before the install so that the change messages sent from here on are there to be read
  // at the end.
  auto listener = notify::Listener::open("test");
  ASSERT_TRUE(listener);
  // Asked for again because the variable now names the working script.
  extension = lock_screen::use_extension_mode(true);
  ASSERT_TRUE(extension);
  {
    EnvVar still("KESTARA_LOCK_SCREEN_MODE", "still");
    EXPECT_FALSE(lock_screen::use_extension_mode(true));
  }
  testing::internal::CaptureStderr();
  ASSERT_TRUE(lock_screen::install_extension_mode(lock_dir(), *extension, source, {"1"}));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("kestarad: wallpaper agent started (pid "));
  const std::string staged = lock_screen::staged_name(source);
  // The name is relative to documents(), and the extension is put in lower case: clip.MOV is
  // staged as .mov.
  EXPECT_THAT(staged, testing::MatchesRegex("media/[0-9a-f]{16}\\.mov"));
  EXPECT_EQ(read(documents() / staged), "video bytes");
  // The failed install kept the config it wrote (generation 1).
  auto config = lock_screen::read_extension_config(documents());
  EXPECT_EQ(config.generation, 2u);
  EXPECT_EQ(config.default_video, staged);
  EXPECT_EQ(config.screens.at("1").video, staged);

  // The same video again copies nothing and registers nothing; a changed file gets a new name and
  // the old one is pruned.
  ASSERT_TRUE(lock_screen::install_extension_mode(lock_dir(), *extension, source, {"1", "2"}));
  // The generation goes from 2 to 3 although the video is the same, because screen 2 has joined
  // the config.
  EXPECT_EQ(lock_screen::read_extension_config(documents()).generation, 3u);
  // The path stays the same but the file grows from 11 to 16 bytes, and the staged name has to
  // follow the file.
  write(root_ / "clip.MOV", "new video bytes!");
  const std::string restaged = lock_screen::staged_name(source);
  ASSERT_NE(restaged, staged);
  ASSERT_TRUE(lock_screen::install_extension_mode(lock_dir(), *extension, source, {"1", "2"}));
  EXPECT_FALSE(std::filesystem::exists(documents() / staged));
  EXPECT_TRUE(std::filesystem::exists(documents() / restaged));

  // Still mode takes screen 2 out; the last screen takes the default video with it.
  ASSERT_TRUE(lock_screen::update_extension_config({"2"}));
  EXPECT_EQ(lock_screen::read_extension_config(documents()).screens.size(), 1u);
  ASSERT_TRUE(lock_screen::update_extension_config({"1"}));
  EXPECT_FALSE(lock_screen::read_extension_config(documents()).default_video);
  // Taken before the call for screen 7, which has no entry. A call that changes nothing must leave
  // the generation as it is.
  const auto gen = lock_screen::read_extension_config(documents()).generation;
  ASSERT_TRUE(lock_screen::update_extension_config({"7"}));
  EXPECT_EQ(lock_screen::read_extension_config(documents()).generation, gen);
  EXPECT_THAT(listener->read(), testing::Contains("app.corvane.wallpaper.configChanged"));

  testing::internal::CaptureStderr();
  // One call undoes all parts of the mode: the wallpaper store, the agent, the config and the
  // staged media.
  lock_screen::restore_original();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("kestarad: restored lock-screen Index.plist from backup"));
  EXPECT_THAT(err, HasSubstr("kestarad: wallpaper agent stopped"));
  EXPECT_FALSE(std::filesystem::exists(documents() / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(documents() / "media"));
  auto store = lock_screen::parse_plist(read(data() / "wallpaper-store/Index.plist"));
  ASSERT_TRUE(store);
  EXPECT_FALSE(lock_screen::store_uses_extension(store->get()));
}

}  // namespace
