/*
 * Broadcasts short names between processes over Unix datagram sockets, using a private folder as
 * the register of who is listening. A listener joins by binding a socket file there and leaves by
 * unlinking it; a post lists the folder and sends the name to each socket in turn. Delivery is
 * best effort: a poster never waits, and failed sends are not reported. Posters also clear away
 * socket files whose owner has gone.
 */
#include "common/notify/notify.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "common/fs/paths.h"
#include "common/runtime_dir.h"

namespace notify {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The socket address of `path`; false when the path does not fit.
bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, which the copy below includes, so a path
  // exactly as long as sun_path is refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool is_socket_name(std::string_view name) {
  return name.size() > 5 && name.substr(name.size() - 5) == ".sock";
}

}  // namespace

Result<std::string> folder() { return runtime_dir::private_subdir("kestara-notify"); }

Result<void> post(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) {
    return Err(fmt::format("notification name must be 1 to {} bytes", kMaxName));
  }
  auto dir = folder();
  if (!dir) return Err(dir.error());
  // Owns the directory handle, so the early return below closes it too.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir->c_str()), ::closedir);
  if (!listing) return Err(fmt::format("listing {}: {}", *dir, errno_text(errno)));

  // One unconnected socket serves all observers, since each sendto names its own destination.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(fmt::format("creating a notification socket: {}", errno_text(errno)));
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_socket_name(entry->d_name)) continue;
    const std::string path = paths::join(*dir, entry->d_name);
    sockaddr_un addr;
    if (!make_address(path, addr)) continue;
    const ssize_t sent = ::sendto(fd, name.data(), name.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Refused: the observer ended without closing; its socket is left over. A full queue (EAGAIN)
    // drops this name for that observer only.
    if (sent < 0 && errno == ECONNREFUSED) {
      struct stat st {};
      // lstat does not follow symbolic links, so only an entry that is itself a socket gets
      // removed.
      if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    }
  }
  ::close(fd);
  // Success means the folder was gone through, not that anyone received the name; with no
  // observers it is still success.
  return {};
}

Result<Listener> Listener::open(std::string_view id) {
  // The id becomes part of a file name, so a slash would lead to another directory.
  if (id.empty() || id.find('/') != std::string_view::npos || id.front() == '.') {
    return Err(fmt::format("bad observer id \"{}\"", id));
  }
  auto dir = folder();
  if (!dir) return Err(dir.error());
  const std::string path = paths::join(*dir, fmt::format("{}.{}.sock", id, ::getpid()));
  sockaddr_un addr;
  if (!make_address(path, addr)) return Err(fmt::format("socket path too long: {}", path));

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err(fmt::format("creating a notification socket: {}", errno_text(errno)));
  // A socket of the same name is a leftover of an earlier process with our pid.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Err(fmt::format("binding {}: {}", path, errno_text(err)));
  }
  return Listener(fd, path);
}

// The source is left with -1, so its destructor does nothing and the socket file stays with the
// new owner.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // Releases the socket held so far; overwriting fd_ and path_ first would leak the descriptor
    // and leave its file behind.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Listener::~Listener() { close(); }

// The file goes before the descriptor, so a poster listing the folder in between does not find a
// dead socket. Setting fd_ to -1 makes a repeated call harmless.
void Listener::close() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> Listener::read() {
  std::vector<std::string> names;
  // The extra byte exposes oversized datagrams, which recv cuts to the buffer: one of 300 bytes
  // returns 256, above kMaxName, and is dropped instead of passing as a shortened name.
  char buffer[kMaxName + 1];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Normally EAGAIN, meaning the queue is empty; any other error also ends the loop and
      // returns the names read so far.
      break;
    }
    // Longer datagrams are not ours: a poster never sends them.
    if (n > 0 && static_cast<std::size_t>(n) <= kMaxName) names.emplace_back(buffer, n);
  }
  return names;
}

}  // namespace notify
