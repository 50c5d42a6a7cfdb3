#pragma once
// The agent's side: the extension as a child process on one end of a socket pair, the calls the
// agent makes, and the X host that shows the contexts' windows and reads their frame counts.

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/json/value.h"
#include "common/process/process.h"
#include "common/result.h"
#include "extension/platform/xpc/connection.h"

namespace ext::agent {

struct Snapshot {
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  std::string bytes;
};

class ExtensionSession {
 public:
  // Starts `program --xpc-fd 0` with the socket as its stdin and its stdout on our stderr.
  static Result<ExtensionSession> start(const std::string& program);
  ExtensionSession(ExtensionSession&& other) noexcept
      : child_(std::move(other.child_)),
        fd_(std::exchange(other.fd_, -1)),
        client_(fd_),
        status_(other.status_) {}
  ExtensionSession& operator=(ExtensionSession&&) = delete;
  ~ExtensionSession();

  pid_t pid() const { return child_.pid(); }
  int pidfd() const { return child_.pidfd(); }

  struct Acquired {
    std::optional<std::uint32_t> context_id;
    std::optional<std::int64_t> error;
  };
  Acquired acquire(const std::string& id, const json::Value& request);
  bool update(const std::string& id, const json::Value& request);
  bool invalidate(const std::string& id);
  bool choices_changed();
  struct Shot {
    std::optional<Snapshot> picture;
    std::optional<std::int64_t> error;
  };
  Shot snapshot(const std::string& id);

  // SIGTERM, then SIGKILL after 3 s.
  void terminate();
  // The exit code, or minus the signal.
  int wait();

 private:
  ExtensionSession(process::Child child, int fd) : child_(std::move(child)), fd_(fd), client_(fd) {}
  process::Child child_;
  int fd_;
  xpc::SocketClient client_;
  std::optional<int> status_;
};

// Shows the contexts' windows (with --show: reparented into one override-redirect window at the
// top left) and reads their _CORVANE_FRAME. Without a display it does nothing.
class Host {
 public:
  explicit Host(bool show);
  ~Host();
  void add(const std::string& id, std::uint32_t window);
  void remove(const std::string& id);
  // Frames shown and the shown time in milliseconds.
  std::optional<std::pair<long, long>> frame(const std::string& id);

 private:
  void fit();
  Display* display_ = nullptr;
  Window host_ = 0;
  std::map<std::string, Window> contexts_;
};

}  // namespace ext::agent
