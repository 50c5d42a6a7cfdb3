#pragma once
// A private Xvfb for one test binary: started with -displayfd on a free display, 320x240x24,
// without TCP, and stopped with the test. Tests running in parallel never share a root window;
// with -noreset its settings (xset's) outlive every client. A missing Xvfb fails the test.
//
// The server runs under a small shell that reads a pipe whose write end only this process holds:
// stop() closes it, and so does the kernel when the process ends in any way (a crash, SIGKILL,
// ctest's timeout), and the shell then stops the server. -noreset turns off the server's own end
// with its last client, so nothing else would.

#include <fcntl.h>
#include <poll.h>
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
    int life[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("xvfb: pipe failed");
    if (::pipe2(life, O_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw std::runtime_error("xvfb: pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies: the shell reads `life` on 0 and the server writes
    // its display number to fd 3.
    posix_spawn_file_actions_adddup2(&actions, life[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: the server keeps its settings (xset's) when its last client leaves.
    const char* argv[] = {"sh", "-c", kTied, "xvfb", "3", "-screen", "0", "320x240x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    const int spawned =
        ::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(life[0]);
    life_ = life[1];
    if (spawned != 0) {
      ::close(fds[0]);
      stop();
      throw std::runtime_error("xvfb: cannot start the shell that runs Xvfb");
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
      throw std::runtime_error("xvfb: the server did not name its display (is Xvfb installed?)");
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
    if (life_ >= 0) ::close(life_);
    life_ = -1;
    if (pid_ <= 0) return;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  // `sh -c kTied xvfb FD ARGS...` runs Xvfb with ARGS, writing its display number to FD (which the
  // shell then lets go of), and stops it when standard input closes or the shell is signalled.
  // A missing Xvfb ends the shell at once, so the display is never named.
  static constexpr const char* kTied =
      "fd=$1; shift; Xvfb -displayfd \"$fd\" \"$@\" </dev/null & x=$!; eval \"exec $fd>&-\"; "
      "trap 'kill $x' INT TERM HUP; read -r _; kill $x 2>/dev/null; wait $x";

  pid_t pid_ = 0;
  int life_ = -1;
  std::string display_;
};

}  // namespace xvfb
