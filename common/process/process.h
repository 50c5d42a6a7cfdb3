#pragma once
// Child processes: started with posix_spawn from an argv array (never through a shell), with each
// standard stream given explicitly, watched through a pidfd, and reaped by someone in every case:
// the owner through `wait`/`try_wait`, or, for a child dropped unwaited, the reaper thread.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace process {

// How one of the child's standard streams is set up.
struct Stdio {
  enum class Kind { Inherit, Null, Fd, Pipe };
  Kind kind = Kind::Inherit;
  int fd = -1;  // for Fd: the parent's descriptor to duplicate onto the stream

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, -1}; }
  static Stdio from_fd(int fd) { return {Kind::Fd, fd}; }
  static Stdio pipe() { return {Kind::Pipe, -1}; }
};

struct Spec {
  Spec(std::vector<std::string> argv_, Stdio in_ = {}, Stdio out_ = {}, Stdio err_ = {})
      : argv(std::move(argv_)), in(in_), out(out_), err(err_) {}

  // argv[0] is the program: a path when it holds "/", else looked up on PATH.
  std::vector<std::string> argv;
  Stdio in, out, err;
  // Extra "NAME=value" entries that replace or add to the inherited environment.
  std::vector<std::string> env_overrides;
  // The child leads a session of its own (setsid), so a terminal's signals to us miss it.
  bool new_session = false;
};

// The child's end status in the usual words: "exit status: 1", "signal: 9 (SIGKILL)".
std::string describe_status(int wait_status);
bool exited_ok(int wait_status);

class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // An unwaited child is handed to the reaper; pipes are closed.
  ~Child();

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }
  // The parent's ends of Pipe streams (-1 otherwise); owned by the child object.
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }

  // The wait status when the child has ended (it is reaped then), else none; never blocks.
  std::optional<int> try_wait();
  // Blocks until the child ends; answers its wait status.
  int wait();
  // Sends a signal through the pidfd (never to a recycled pid).
  bool signal(int sig);
  // Reads the whole of the child's stderr pipe (what was read before a failure counts).
  std::string read_stderr();

 private:
  friend Result<Child> spawn(const Spec&);
  void close_fds();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
};

// Starts the child. The error is the system's text for the failure (e.g. "No such file or
// directory" for a program that does not exist).
Result<Child> spawn(const Spec& spec);

// The directory entries of /proc that are processes of our own uid, by pid.
std::vector<pid_t> own_processes();
// The process's executable (the target of /proc/<pid>/exe), or none.
std::optional<std::string> executable_of(pid_t pid);
// The process's command name (/proc/<pid>/comm without its newline), or none.
std::optional<std::string> command_name_of(pid_t pid);
bool signal_pidfd(int pidfd, int sig);
int open_pidfd(pid_t pid);  // -1 on failure
void close_pidfd(int fd);

// Sends a signal to a process found by pid through a pidfd opened first, so the signal reaches
// the process that `still_it` was checked against (after the pidfd was open), never a recycled pid.
template <class Check>
bool signal_checked(pid_t pid, int sig, Check still_it) {
  const int fd = open_pidfd(pid);
  if (fd < 0) return false;
  const bool ok = still_it(pid) && signal_pidfd(fd, sig);
  close_pidfd(fd);
  return ok;
}

}  // namespace process
