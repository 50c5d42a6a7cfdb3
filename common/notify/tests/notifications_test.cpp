/*
 * Checks the posting of names to listeners through socket files in a per-user folder. The fixture
 * gives each test a fresh runtime directory and points XDG_RUNTIME_DIR at it, so tests do not see
 * one another's sockets. The tests open listeners, post names and read them back, covering order,
 * length limits, stale sockets, full queues and folders that must be refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/fs/tests/env_var.h"
#include "common/notify/notify.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// A private runtime directory of the test's own.
class Notify : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "notify-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so runtime_ can be set only
    // afterwards. It creates the directory with mode 0700, closed to group and others.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    runtime_ = tmpl;
    env_.emplace("XDG_RUNTIME_DIR", runtime_.string());
  }
  void TearDown() override {
    env_.reset();
    fs::remove_all(runtime_);
  }
  fs::path folder() const { return runtime_ / "kestara-notify"; }
  // The socket's file name ends in the listening process's pid: "observer-b" in process 1234 gives
  // "observer-b.1234.sock".
  static std::string fmt_pid(const std::string& id) {
    return id + "." + std::to_string(::getpid()) + ".sock";
  }

  fs::path runtime_;
  std::optional<EnvVar> env_;
};

TEST_F(Notify, EveryObserverGetsEveryNameInOrder) {
  auto a = notify::Listener::open("app.corvane.ui.wallpaper-extension");
  auto b = notify::Listener::open("observer-b");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  struct stat st {};
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(folder() / fmt_pid("app.corvane.ui.wallpaper-extension")));

  ASSERT_TRUE(notify::post("app.corvane.wallpaper.configChanged"));
  ASSERT_TRUE(notify::post("com.apple.screenIsLocked"));
  EXPECT_THAT(a->read(),
              ElementsAre("app.corvane.wallpaper.configChanged", "com.apple.screenIsLocked"));
  EXPECT_THAT(b->read(),
              ElementsAre("app.corvane.wallpaper.configChanged", "com.apple.screenIsLocked"));
  // Reading takes the names off the queue, so a second read finds nothing.
  EXPECT_THAT(a->read(), IsEmpty());
}

TEST_F(Notify, NamesOfOneTo255BytesOnly) {
  auto a = notify::Listener::open("observer");
  ASSERT_TRUE(a);
  const std::string longest(255, 'n');
  EXPECT_TRUE(notify::post(longest));
  EXPECT_THAT(a->read(), ElementsAre(longest));
  EXPECT_FALSE(notify::post(longest + "n"));
  EXPECT_FALSE(notify::post(""));
  // An id becomes part of a file name, so one with "../" could otherwise name a socket outside the
  // folder.
  EXPECT_FALSE(notify::Listener::open("../escape"));
  EXPECT_FALSE(notify::Listener::open(""));
}

TEST_F(Notify, ClosedObserversAreForgottenAndLeftoversRemoved) {
  {
    auto gone = notify::Listener::open("gone");
    ASSERT_TRUE(gone);
  }
  EXPECT_TRUE(fs::is_empty(folder()));

  // A socket whose process ended without closing it refuses the post and is removed.
  const fs::path leftover = folder() / "crashed.99999.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, leftover.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  // bind creates the socket file and closing the descriptor does not delete it, which leaves just
  // what a crashed process would.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto alive = notify::Listener::open("alive");
  ASSERT_TRUE(alive);

  EXPECT_TRUE(notify::post("name"));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_THAT(alive->read(), ElementsAre("name"));
}

TEST_F(Notify, AFullObserverMissesNamesWithoutBlockingThePoster) {
  auto slow = notify::Listener::open("slow");
  ASSERT_TRUE(slow);
  // Nobody reads during the loop, so the queue fills up; posting must still succeed, and the names
  // that find no room are lost.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(notify::post("app.corvane.wallpaper.configChanged"));
  const auto names = slow->read();
  EXPECT_FALSE(names.empty());
  EXPECT_LT(names.size(), 5000u);
  // The read above emptied the queue, so there is room again.
  EXPECT_TRUE(notify::post("after"));
  EXPECT_THAT(slow->read(), ElementsAre("after"));
}

TEST_F(Notify, AFolderOpenToOthersOrALinkIsRefused) {
  // The mode given at creation is subject to the umask, so chmod sets 0755 explicitly.
  ASSERT_TRUE(fs::create_directory(folder()));
  ::chmod(folder().c_str(), 0755);
  EXPECT_FALSE(notify::post("name"));
  EXPECT_FALSE(notify::Listener::open("observer"));

  fs::remove(folder());
  // The link's target is itself private with mode 0700, so the link is the only ground for
  // refusal.
  const fs::path elsewhere = runtime_ / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_FALSE(notify::post("name"));
}

}  // namespace
