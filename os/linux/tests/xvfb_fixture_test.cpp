// The private Xvfb ends with the test that started it, however that test ends.

#include "os/linux/tests/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Whether a server accepts on the display's socket. A plain connect, not Xlib: a server that dies
// while an Xlib connection is open ends the test process through Xlib's I/O error handler.
bool answers(const std::string& display) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// Whether the display stops answering within five seconds.
bool goes_away(const std::string& display) {
  for (int i = 0; i < 100; ++i) {
    if (!answers(display)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(XvfbFixture, StopEndsTheServer) {
  xvfb::Server server;
  const std::string display = server.display();
  ASSERT_TRUE(answers(display));
  server.stop();
  EXPECT_TRUE(goes_away(display));
}

TEST(XvfbFixture, AKilledTestLeavesNoServer) {
  int named[2];
  ASSERT_EQ(::pipe(named), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // The killed "test": starts its server, says which display, and waits to be killed.
    ::close(named[0]);
    xvfb::Server server;
    const std::string line = server.display() + "\n";
    if (::write(named[1], line.data(), line.size()) < 0) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(named[1]);
  std::string display;
  char c = 0;
  while (::read(named[0], &c, 1) == 1 && c != '\n') display += c;
  ::close(named[0]);
  ASSERT_FALSE(display.empty());
  ASSERT_TRUE(answers(display));

  ::kill(test, SIGKILL);
  int status = 0;
  ::waitpid(test, &status, 0);
  EXPECT_TRUE(goes_away(display)) << display << " still answers after its test was killed";
}

}  // namespace
