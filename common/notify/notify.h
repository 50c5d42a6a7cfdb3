#pragma once
// Notifications between the programs of one user: a name posted by one program reaches every
// program observing at that moment. A notification is a hint, never data: an observer that misses
// one (its queue was full) loses nothing, because it re-reads the files the name points at.
//
// Each observer binds a datagram socket "<id>.<pid>.sock" in the private folder
// "kestara-notify" of the per-user runtime directory; posting sends the name to every socket there.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace notify {

// The longest name that can be posted, in bytes.
inline constexpr std::size_t kMaxName = 255;

// The folder of the observers' sockets, created (mode 0700) when missing; an error when it cannot
// be made or is not private.
Result<std::string> folder();

// Sends `name` to every observer, without waiting. A socket nobody reads any more is removed; a
// full one misses this name. Fails only on a name that is empty or too long, or when the folder
// cannot be made or listed.
Result<void> post(std::string_view name);

// One observer. Closing it (destruction) removes its socket.
class Listener {
 public:
  // Binds "<id>.<pid>.sock"; `id` names the observer ("app.corvane.ui.wallpaper-extension").
  static Result<Listener> open(std::string_view id);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Readable when names are waiting: for poll() and event loops. Non-blocking, close-on-exec.
  int fd() const { return fd_; }
  // The names waiting, oldest first; empty when none. Never blocks.
  std::vector<std::string> read();

 private:
  Listener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void close();

  int fd_ = -1;
  std::string path_;
};

}  // namespace notify
