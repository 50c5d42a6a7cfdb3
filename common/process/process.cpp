/*
 * Starts programs, follows them to their end and looks processes up in /proc. spawn turns a Spec
 * into file actions, attributes, argv and envp, and moves the resulting pid, pidfd and pipe ends
 * into a Child. The owner collects the status through wait or try_wait, which set reaped_; a Child
 * destroyed before that passes its pid and pidfd to the Reaper, whose detached thread waits in its
 * place. Signals go through pidfds.
 */
#include "common/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace process {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// The inherited environment with `overrides` replacing entries of the same name.
std::vector<std::string> merged_env(const std::vector<std::string>& overrides) {
  // by_name holds the latest entry for a name while order keeps where the name first appeared.
  // With A=1, B=2 inherited and A=3 as override, the result is A=3, B=2.
  std::map<std::string, std::string> by_name;
  std::vector<std::string> order;
  auto put = [&](const std::string& entry) {
    const auto eq = entry.find('=');
    // Without a "=", eq is npos and the whole entry counts as the name.
    const std::string name = entry.substr(0, eq);
    if (!by_name.count(name)) order.push_back(name);
    by_name[name] = entry;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) put(*e);
  for (const auto& o : overrides) put(o);
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& n : order) out.push_back(by_name[n]);
  return out;
}

// The kernel sets close-on-exec on a pidfd by itself, so children do not inherit it.
int sys_pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Collects children that nobody waits for: one thread polling their pidfds, woken by an eventfd
// when a new one arrives.
class Reaper {
 public:
  static Reaper& instance() {
    // Never deleted, because the detached thread uses it until the process exits.
    static Reaper* r = new Reaper();  // lives to the end of the process
    return *r;
  }
  void add(pid_t pid, int pidfd) {
    {
      std::lock_guard lock(mu_);
      children_.push_back({pid, pidfd});
    }
    // The entry is stored before the wake-up, so the loop finds it when it next copies the list.
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  struct Entry {
    pid_t pid;
    int pidfd;
  };
  // The thread starts in the constructor's body, once all members it uses are initialised.
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    for (;;) {
      std::vector<Entry> watched;
      {
        std::lock_guard lock(mu_);
        // Polling works on a copy so that the mutex is free while the thread sleeps and add() is
        // not held up.
        watched = children_;
      }
      // Slot 0 is the eventfd, so the child in fds[i] is watched[i - 1].
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      for (const auto& c : watched) fds.push_back({c.pidfd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        // Reading resets the counter; otherwise poll would return at once on every round. Several
        // add() calls may collapse into one wake-up, which is enough since the whole list is
        // copied again.
        std::uint64_t n;
        (void)!::read(wake_, &n, sizeof n);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        int status;
        // Zero means the child has not ended, so it stays listed. Any other answer, errors
        // included, ends the watch.
        if (::waitpid(watched[i - 1].pid, &status, WNOHANG) == 0) continue;
        ::close(watched[i - 1].pidfd);
        std::lock_guard lock(mu_);
        // children_ may have changed since the copy was taken, so positions in watched do not
        // apply to it.
        std::erase_if(children_, [&](const Entry& e) { return e.pid == watched[i - 1].pid; });
      }
    }
  }
  std::mutex mu_;
  std::vector<Entry> children_;
  int wake_;
};

}  // namespace

std::string describe_status(int st) {
  if (WIFEXITED(st)) return fmt::format("exit status: {}", WEXITSTATUS(st));
  if (WIFSIGNALED(st)) {
    const int sig = WTERMSIG(st);
    // sigabbrev_np gives "KILL" for 9 and null for a number without a name, which is then printed
    // alone.
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
  }
  return fmt::format("wait status: {}", st);
}

bool exited_ok(int st) { return WIFEXITED(st) && WEXITSTATUS(st) == 0; }

// The member defaults have already been set, so the assignment finds nothing to release here.
Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Lets go of the current child first: its pipes are closed and, if unwaited, it goes to the
    // Reaper. The self-assignment test keeps an object from releasing what it is about to keep.
    this->~Child();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    reaped_ = std::exchange(o.reaped_, false);
  }
  return *this;
}

Child::~Child() {
  close_fds();
  if (pid_ > 0 && !reaped_) {
    // The pidfd now belongs to the Reaper, which closes it after collecting the child. A default
    // or moved-from object has pid_ -1 and skips this.
    Reaper::instance().add(pid_, pidfd_);
  } else if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
  pid_ = -1;
  pidfd_ = -1;
}

void Child::close_fds() {
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
  out_ = err_ = -1;
}

std::optional<int> Child::try_wait() {
  // After reaping, the kernel may give the pid to another process, so it must not be waited for
  // again. None therefore also means that the status was already handed out.
  if (reaped_) return std::nullopt;
  int status;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r != pid_) return std::nullopt;
  reaped_ = true;
  return status;
}

int Child::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

bool Child::signal(int sig) { return !reaped_ && signal_pidfd(pidfd_, sig); }

// Reads to end of file, so it blocks until every copy of the write end is closed, including those
// held by the child's own children. Call it before wait(): a child blocked on a full pipe would
// never end.
std::string Child::read_stderr() {
  std::string out;
  if (err_ < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<Child> spawn(const Spec& spec) {
  if (spec.argv.empty()) return Err(errno_text(EINVAL));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // -1 marks an end that is not open or has been handed over, which cleanup skips.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const Stdio* streams[3] = {&spec.in, &spec.out, &spec.err};
  auto cleanup = [&] {
    posix_spawn_file_actions_destroy(&actions);
    for (auto& p : pipes)
      for (int fd : p)
        if (fd >= 0) ::close(fd);
  };
  for (int target = 0; target < 3; ++target) {
    const Stdio& s = *streams[target];
    switch (s.kind) {
      case Stdio::Kind::Inherit:
        break;
      case Stdio::Kind::Null:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Kind::Fd:
        // dup2 clears close-on-exec on the copy, so the parent's descriptor may keep it.
        posix_spawn_file_actions_adddup2(&actions, s.fd, target);
        break;
      case Stdio::Kind::Pipe:
        // With close-on-exec, only the copy made by dup2 survives in the child. Other programs
        // started meanwhile do not inherit the write end, which would delay end of file for the
        // reader.
        if (::pipe2(pipes[target], O_CLOEXEC) != 0) {
          // Saved first because the calls in cleanup may change errno.
          const int e = errno;
          cleanup();
          return Err(errno_text(e));
        }
        // The child reads from end 0 for stdin and writes to end 1 for stdout and stderr.
        posix_spawn_file_actions_adddup2(&actions, pipes[target][target == 0 ? 0 : 1], target);
        break;
    }
  }
  std::vector<std::string> env = merged_env(spec.env_overrides);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must be complete before this loop and stay alive
  // until the spawn. The same holds for args and argv.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling (SIGPIPE is ignored in our processes).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A blocked signal stays blocked across exec, so without an empty mask the child could miss a
  // SIGTERM that the calling thread blocks.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const bool search = spec.argv[0].find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                        : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    cleanup();
    return Err(errno_text(rc));
  }
  Child child;
  child.pid_ = pid;
  // An unwaited child keeps its pid even after it has ended, so this still refers to the right
  // process.
  child.pidfd_ = sys_pidfd_open(pid);
  // Taking the read ends out keeps cleanup from closing them. It does close the parent's copies of
  // the write ends, without which the reader would never see end of file.
  if (spec.out.kind == Stdio::Kind::Pipe) child.out_ = std::exchange(pipes[1][0], -1);
  if (spec.err.kind == Stdio::Kind::Pipe) child.err_ = std::exchange(pipes[2][0], -1);
  cleanup();
  return child;
}

std::vector<pid_t> own_processes() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  const uid_t me = ::getuid();
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Names such as "self" parse as 0 and names with trailing characters leave *end set; both are
    // skipped.
    if (pid <= 0 || *end != '\0') continue;
    struct stat st;
    // A process that has vanished since readdir makes fstatat fail and is left out.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && st.st_uid == me)
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

std::optional<std::string> executable_of(pid_t pid) {
  char buf[4096];
  const auto link = fmt::format("/proc/{}/exe", pid);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminator and cuts long targets silently, so a completely full buffer is
  // treated as cut off.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> command_name_of(pid_t pid) {
  const auto path = fmt::format("/proc/{}/comm", pid);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string s(buf, static_cast<std::size_t>(n));
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

int open_pidfd(pid_t pid) { return sys_pidfd_open(pid); }

void close_pidfd(int fd) {
  if (fd >= 0) ::close(fd);
}

bool signal_pidfd(int pidfd, int sig) {
  // Fails once the process has been reaped, even if its pid is in use again.
  return pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

}  // namespace process
