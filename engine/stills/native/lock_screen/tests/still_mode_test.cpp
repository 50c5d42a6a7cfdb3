/*
 * Checks how a picture or a video becomes the desktop picture in still mode, and what is recorded
 * of the desktop before that. An update carries a token, and it goes through only while no later
 * request or cancel has overtaken it. It makes the still in the lock folder, records what the user
 * had, sets the still and then shows the saver. run_update does this within the call, so its
 * effects can be checked at once, while show_for hands it to workers that have to be waited for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/stills/native/lock_screen/lock_screen.h"
#include "engine/stills/native/lock_screen/tests/lock_fixture.h"

namespace {

using lock_test::LockTest;
using testing::ElementsAre;

// The media kind decides the ending. A video gives .jpg, and an image keeps its own extension in
// lower case, so Photo.JPG also ends in .jpg. Without an extension it is .img. For /pics/a.b/ the
// trailing slash is dropped first, which leaves a.b and the ending .b.
TEST(StillNames, HashThePathByComponentsAndKeepTheImageExtension) {
  struct Case {
    const char* path;
    MediaKind kind;
    const char* name;
  };
  // The hashes are SipHash-1-3 (keys 0) of the component-wise path feed, computed independently.
  const Case cases[] = {
      {"/videos/clip.mp4", MediaKind::Video, "dfac15e1bb1aaa38.jpg"},
      {"/videos//./clip.mp4/", MediaKind::Video, "dfac15e1bb1aaa38.jpg"},
      {"/pics/Photo.JPG", MediaKind::Image, "b6cf476ced1773bc.jpg"},
      {"/pics/noext", MediaKind::Image, "4c94ba574fb49bca.img"},
      {"/pics/a.b/", MediaKind::Image, "0e4dd66c70c8ebd0.b"},
      {".", MediaKind::Image, "d871ac6a1fbb80e5.img"},
      {"./", MediaKind::Image, "d871ac6a1fbb80e5.img"},
  };
  for (const Case& c : cases) EXPECT_EQ(lock_screen::still_name(c.path, c.kind), c.name) << c.path;
}

using DesktopBackupFile = LockTest;

TEST_F(DesktopBackupFile, ExactTextAndLenientReading) {
  std::filesystem::create_directories(lock_dir());
  // No entries still give a valid JSON object.
  EXPECT_EQ(lock_screen::desktop_backup_text({}), "{}");
  // The entries are written in the order of their keys as text, so "10" comes before "2" whatever
  // order they were given in. Quotes inside a path are escaped and come back unchanged.
  ASSERT_TRUE(
      lock_screen::save_desktop_backup(lock_dir(), {{"2", "/b \"q\".png"}, {"10", "/a.png"}}));
  EXPECT_EQ(read(lock_dir() / "original-desktop.json"),
            "{\n  \"10\": \"/a.png\",\n  \"2\": \"/b \\\"q\\\".png\"\n}");
  EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()),
            (lock_screen::DesktopBackup{{"10", "/a.png"}, {"2", "/b \"q\".png"}}));

  // A desktop without a picture is an entry of its own, and reads back as such.
  const lock_screen::DesktopBackup none{{"1", std::nullopt}, {"2", "/b.png"}};
  ASSERT_TRUE(lock_screen::save_desktop_backup(lock_dir(), none));
  // The missing picture is written as an object with an explicit mark. A null path alone is not
  // accepted when reading, as the cases below show.
  EXPECT_EQ(read(lock_dir() / "original-desktop.json"),
            "{\n  \"1\": {\"path\": null, \"none\": true},\n  \"2\": \"/b.png\"\n}");
  EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()), none);

  struct Case {
    const char* text;
    lock_screen::DesktopBackup want;
  };
  // Reading never fails outright. Text cut short, a list in place of an object or an entry of the
  // wrong type gives an empty backup, and of two entries with the same key the last one counts. An
  // entry with a path and "none" set to true contradicts itself and is dropped.
  const Case cases[] = {
      {"{}", {}},
      {"{\"1\": \"/x\", \"1\": \"/y\"}", {{"1", "/y"}}},
      {"{\"1\": 5}", {}},
      {"[\"/x\"]", {}},
      {"{\"1\": \"/x\"", {}},
      // Entries as objects: "none" is optional beside a path and must be true without one.
      {"{\"1\": {\"path\": \"/x\"}, \"2\": {\"path\": \"/y\", \"none\": false}}",
       {{"1", "/x"}, {"2", "/y"}}},
      {"{\"1\": {\"none\": true, \"path\": null}}", {{"1", std::nullopt}}},
      {"{\"1\": {\"path\": null}}", {}},
      {"{\"1\": {\"path\": \"/x\", \"none\": true}}", {}},
      {"{\"1\": {\"none\": true}}", {}},
      {"{\"1\": null}", {}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so no entry can come from the case before.
    write(lock_dir() / "original-desktop.json", c.text);
    EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()), c.want) << c.text;
  }
  std::filesystem::remove(lock_dir() / "original-desktop.json");
  // A missing file reads as a backup without entries, just like an unusable one.
  EXPECT_TRUE(lock_screen::load_desktop_backup(lock_dir()).empty());
}

using StillMode = LockTest;

TEST_F(StillMode, AVideoStillBecomesTheDesktopPictureAndTheOldOneIsKept) {
  write(root_ / "clip.mp4", "video");
  // Screen 2 gives neither a path nor a stated origin. Nothing is known that could be put back, so
  // the backup below has no entry for it.
  host_.pictures = {{"1", "/home/u/one.png"}, {"2", std::nullopt}};
  const std::uint64_t token = lock_screen::next_token();
  lock_screen::run_update({(root_ / "clip.mp4").string(), MediaKind::Video}, {}, false, token);

  const std::string still = lock_screen::still_path_for((root_ / "clip.mp4").string()).value_or("");
  ASSERT_FALSE(still.empty());
  // An update for all screens needs a single set. The saver comes after it because it shows the
  // desktop picture.
  EXPECT_THAT(host_.calls, ElementsAre("set " + still, "show saver"));
  EXPECT_EQ(read(lock_dir() / "original-desktop.json"), "{\n  \"1\": \"/home/u/one.png\"\n}");

  // Shown again over our own still: the recorded picture stays the user's.
  const std::uint64_t again = lock_screen::next_token();
  // Recording what the screen shows now would replace one.png with the engine's own still, and the
  // user's picture would be lost.
  lock_screen::run_update({(root_ / "clip.mp4").string(), MediaKind::Video}, {"1"}, false, again);
  EXPECT_EQ(read(lock_dir() / "original-desktop.json"), "{\n  \"1\": \"/home/u/one.png\"\n}");
}

TEST_F(StillMode, StaleRequestsChangeNothing) {
  write(root_ / "a.png", "png");
  host_.pictures = {{"1", "/home/u/one.png"}};
  // An all-screens request is stale as soon as any later request exists.
  const std::uint64_t old = lock_screen::next_token();
  lock_screen::next_token();
  lock_screen::run_update({(root_ / "a.png").string(), MediaKind::Image}, {}, false, old);
  EXPECT_TRUE(host_.calls.empty());
  // A stale request also leaves the backup alone, since an entry without a still on the screen
  // would describe nothing.
  EXPECT_FALSE(std::filesystem::exists(lock_dir() / "original-desktop.json"));
  // A cancel makes every earlier request stale.
  const std::uint64_t before_cancel = lock_screen::next_token();
  lock_screen::cancel_pending();
  EXPECT_FALSE(lock_screen::is_current(before_cancel, {}));
}

TEST_F(StillMode, PendingRequestsPerScreen) {
  write(root_ / "a.png", "png");
  host_.pictures = {{"1", "/p1.png"}, {"2", "/p2.png"}};
  // Requests for screens 1, then 2, then 1 again: the first for screen 1 is stale, the others not.
  lock_screen::show_for({(root_ / "a.png").string(), MediaKind::Image}, {"1"}, false);
  lock_screen::show_for({(root_ / "a.png").string(), MediaKind::Image}, {"2"}, false);
  // Each show_for draws one token. If the first two draw 1 and 2, this call draws 3 and the next
  // show_for draws 4, which is the value worked out here. So third - 3 is the first request for
  // screen 1 and third - 2 the one for screen 2.
  const std::uint64_t third = lock_screen::next_token() + 1;
  lock_screen::show_for({(root_ / "a.png").string(), MediaKind::Image}, {"1"}, false);
  EXPECT_TRUE(lock_screen::is_current(third, {"1"}));
  EXPECT_FALSE(lock_screen::is_current(third - 3, {"1"}));
  EXPECT_TRUE(lock_screen::is_current(third - 2, {"2"}));
  // The workers change host_.pictures, so the loop must not read it before they are done.
  EXPECT_TRUE(lock_screen::wait_for_workers(std::chrono::seconds(10)));
  for (const auto& picture : host_.pictures) {
    // A path inside the lock folder shows that the screen ended up with a still.
    EXPECT_NE(picture.path->find("/lockscreen/"), std::string::npos) << picture.screen;
  }
}

TEST_F(StillMode, ADesktopWithoutAFileTheEngineCanNameIsRecordedAsItIs) {
  using lock_screen::DesktopOrigin;
  write(root_ / "clip.mp4", "video");
  const WallpaperItem clip{(root_ / "clip.mp4").string(), MediaKind::Video};
  const std::string copy = (lock_dir() / "original-root-0.png").string();

  // No picture at all: recorded as such.
  host_.pictures = {{"1", std::nullopt, DesktopOrigin::Nobody}};
  lock_screen::run_update(clip, {}, false, lock_screen::next_token());
  EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()),
            (lock_screen::DesktopBackup{{"1", std::nullopt}}));

  // Another program's picture on two screens: copied once, recorded for both.
  host_.calls.clear();
  // The backup still holds the entry without a picture for screen 1. The screen shows something
  // other than a still now, so the entry is replaced and not kept.
  host_.pictures = {{"1", std::nullopt, DesktopOrigin::Other},
                    {"2", std::nullopt, DesktopOrigin::Other}};
  lock_screen::run_update(clip, {}, false, lock_screen::next_token());
  const std::string still = *lock_screen::still_path_for(clip.path);
  EXPECT_THAT(host_.calls, ElementsAre("save other", "set " + still, "show saver"));
  EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()),
            (lock_screen::DesktopBackup{{"1", copy}, {"2", copy}}));

  // The copy shown again (put back by an earlier run) is the user's picture, not a still.
  host_.pictures = {{"1", copy}};
  // Without the old file, the new entry can only come from what the screen shows.
  std::filesystem::remove(lock_dir() / "original-desktop.json");
  lock_screen::run_update(clip, {}, false, lock_screen::next_token());
  EXPECT_EQ(lock_screen::load_desktop_backup(lock_dir()),
            (lock_screen::DesktopBackup{{"1", copy}}));

  // A copy that cannot be made leaves the desktop alone.
  host_.calls.clear();
  // The other program's picture has no file to return to, so setting a still without a copy would
  // lose it. The update stops after the failed copy, before the set and the saver.
  host_.refuse_copy = true;
  host_.pictures = {{"1", std::nullopt, DesktopOrigin::Other}};
  testing::internal::CaptureStderr();
  lock_screen::run_update(clip, {}, false, lock_screen::next_token());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestarad: lock-screen update skipped: copying the desktop picture failed: "
            "BadMatch\n");
  EXPECT_THAT(host_.calls, ElementsAre("save other"));
}

TEST_F(StillMode, AMissingPictureIsSkippedAndChangesNothing) {
  host_.pictures = {{"1", "/p1.png"}};
  testing::internal::CaptureStderr();
  // An image is copied into the lock folder first. That fails here, so neither the desktop nor the
  // saver is reached.
  lock_screen::run_update({(root_ / "gone.png").string(), MediaKind::Image}, {"1"}, false,
                          lock_screen::next_token());
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the start of the message is compared, because the rest depends on the folder and the
  // system's error text.
  EXPECT_NE(err.find("kestarad: lock-screen update skipped: copying "), std::string::npos) << err;
  EXPECT_TRUE(host_.calls.empty());
}

}  // namespace
