#pragma once
// A private Xvfb for one test binary: started with -displayfd on a free display, 320x240x24,
// without TCP, and stopped by its process id. Tests running in parallel never share a root
// window; with -noreset its settings (xset's) outlive every client. A missing Xvfb fails the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

extern char** environ;

namespace xvfb {

class Server {
 public:
  // Starts the server and waits (at most 20 s) until it names its display.
  Server() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("xvfb: pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 3 clears close-on-exec there, so the server writes its display number to fd 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -terminate: should this process die before stopping it, the server ends with its last
    // client instead of lingering.
    // -noreset: the server keeps its settings (xset's) when its last client leaves.
    const char* argv[] = {"Xvfb",      "-displayfd", "3",          "-screen",  "0",    "320x240x24",
                          "-nolisten", "tcp",        "-terminate", "-noreset", nullptr};
    const int spawned =
        ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      throw std::runtime_error("xvfb: cannot start Xvfb (install the xvfb package)");
    }
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&readable, 1, 20000) > 0) {
      char buffer[32];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      stop();
      throw std::runtime_error("xvfb: the server did not name its display");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // ":<n>", for XOpenDisplay or DISPLAY.
  const std::string& display() const { return display_; }

  // Ends the server and waits for it; idempotent.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

}  // namespace xvfb
