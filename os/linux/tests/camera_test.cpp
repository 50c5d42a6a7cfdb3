/*
 * Builds fake device and process trees in a temporary folder and checks what the camera object
 * reports from them. A symlink under a process's fd folder plays an open descriptor, and really
 * opening and closing a node file plays the event that makes the object look again. The steps
 * build on each other, so their order matters.
 */
#include "os/linux/camera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/core/tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(LinuxCamera, DevicesAndUseFromFakeTrees) {
  TempDir dir;
  const std::string dev = dir / "dev", proc = dir / "proc";
  fs::create_directories(dev);
  // video10 stands before video2 so that numeric order is tested, not name or creation order; the
  // last three names carry no camera number.
  for (const char* name : {"video10", "video2", "video0", "videoX", "video", "null"})
    write_file(dev + "/" + name, "");
  fs::create_directories(proc + "/123/fd");
  fs::create_directories(proc + "/456/fd");
  fs::create_directories(proc + "/self");
  fs::create_directory_symlink(dev + "/video2", proc + "/123/fd/7");  // a link into the tree
  // An open file that is no camera must not make one count as running.
  fs::create_symlink(dev + "/null", proc + "/456/fd/0");
  fs::create_directories(proc + "/789");  // no fd folder: skipped

  os::linux_x11::LinuxCamera camera(dev, proc);
  EXPECT_EQ(camera.devices(), (std::vector<std::uint32_t>{0, 2, 10}));
  EXPECT_EQ(camera.running(2), true);
  EXPECT_EQ(camera.running(0), false);
  EXPECT_EQ(camera.running(10), false);
  EXPECT_TRUE(camera.add_listener(2, [] {})) << "adding a listener succeeds and does nothing";

  // One walk answers until a node is opened or closed: links alone change nothing.
  fs::create_symlink(dev + "/video0", proc + "/456/fd/3");
  // The links now say video0 is in use and video2 is not, yet the earlier answers must stand.
  fs::remove(proc + "/123/fd/7");
  ASSERT_TRUE(camera.devices());
  EXPECT_EQ(camera.running(0), false);
  EXPECT_EQ(camera.running(2), true);
  // This open and close triggers a new walk, which finds both changes made above.
  std::ifstream(dev + "/video0").close();
  ASSERT_TRUE(camera.devices());
  EXPECT_EQ(camera.running(0), true);
  EXPECT_EQ(camera.running(2), false);
  // A node that goes and comes back is watched anew.
  fs::remove(dev + "/video0");
  // Same name, but a new file: a watch left on the removed one would miss the close below, and
  // video0 would still read as running.
  write_file(dev + "/video0", "");
  ASSERT_TRUE(camera.devices());
  fs::remove(proc + "/456/fd/3");
  std::ifstream(dev + "/video0").close();
  EXPECT_EQ(camera.running(0), false);

  // Missing trees must give none, which differs from an empty list or "not running".
  os::linux_x11::LinuxCamera missing(dir / "no-dev", dir / "no-proc");
  EXPECT_EQ(missing.devices(), std::nullopt);
  EXPECT_EQ(missing.running(0), std::nullopt);
}

}  // namespace
