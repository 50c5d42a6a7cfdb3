/*
 * Binds a Unix socket so that one process owns its path, and carries short commands to that
 * process. claim_gate tries the bind first and probes for a live owner only when the path is
 * taken; a live owner gets the links through the spool file and then a message over the socket.
 * The owner hands its listener to serve_gate, which turns what each client of our uid sent into
 * one callback. Append and drain open the spool through the same locking helper, so they take
 * turns.
 */
#include "app/core/gate.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/ui_log.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"

namespace app {

namespace {

// The path must be shorter than sun_path, because the zero byte after it is its terminator: with
// 108 bytes of room, 107 fit and 108 give ENAMETOOLONG.
bool fill_address(const std::string& path, sockaddr_un& addr) {
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// The kernel recorded these credentials when the connection was made, so the peer cannot state
// them itself. A failed lookup counts as a foreign peer.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// A listening socket bound at `path`, or -1 with errno set.
int bind_listener(const std::string& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // close may overwrite errno, and claim_gate picks its next step from the bind error, so the
    // value is carried across.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

int connect_unix(const std::string& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || !peer_is_us(fd)) {
    // A foreign peer leaves no useful errno behind, so EACCES is reported for it.
    const int e = rc != 0 ? errno : EACCES;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

GateMessage read_gate_message(std::string_view bytes) {
  // Without a newline find gives npos and the whole text is kept, so both "reopen" and " reopen
  // \nmore" mean Reopen.
  bytes = bytes.substr(0, bytes.find('\n'));
  const std::string decoded = text::decode_lossy(bytes);
  const std::string_view word = unicode::trim_ws(decoded);
  if (word == "reopen") return GateMessage::Reopen;
  if (word == "quit") return GateMessage::Quit;
  return GateMessage::Other;
}

bool gate_file_is_fresh(std::chrono::system_clock::time_point mtime,
                        std::chrono::system_clock::time_point now) {
  // Without this test a future time would give a negative age, which is also below 2.
  if (mtime > now) return false;
  // The cast drops the fraction: an age of 1.9 s counts as 1 and is fresh, 2.0 s is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count() < 2;
}

bool send_to_gate(const std::string& path, std::string_view message) {
  const int fd = connect_unix(path);
  if (fd < 0) return false;
  // Each send may block for 200 ms at most, so an owner that stopped reading cannot hang the
  // caller.
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = true;
  while (!message.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE. A short send is normal,
    // and the loop goes on with the rest.
    const ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    message.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

GateClaim claim_gate(const std::string& path, const std::string& spool_path,
                     const std::vector<std::string>& forward_urls) {
  const auto unavailable = [&] {
    fmt::print(stderr, "kestara-ui: single-instance gate unavailable ({}); continuing without it\n",
               path);
    return GateClaim{GateClaim::Outcome::WithoutGate};
  };
  int fd = bind_listener(path);
  if (fd >= 0) return {GateClaim::Outcome::Taken, fd};
  // Any other error, such as a missing folder, would not be cured by removing a file at the path,
  // so the claim ends without a gate.
  if (errno != EADDRINUSE && errno != EEXIST) {
    fmt::print(stderr, "kestara-ui: cannot bind the single-instance gate {}: {}\n", path,
               system_error_text(errno));
    return unavailable();
  }
  if (const int probe = connect_unix(path); probe >= 0) {
    ::close(probe);
    // The links go in first, so an owner that drains the spool on "reopen" finds them.
    if (!forward_urls.empty()) append_forwarded_urls(spool_path, forward_urls);
    const bool forwarded = send_to_gate(path, "reopen\n");
    fmt::print(stderr,
               "kestara-ui: another Kestara UI instance is running ({}); reopen forwarded: {} — "
               "this one exits\n",
               path, forwarded);
    return {GateClaim::Outcome::AnotherInstance};
  }
  struct stat st;
  // A socket that nobody answers on may belong to a process between bind and listen, hence the
  // look at its age.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (gate_file_is_fresh(mtime, std::chrono::system_clock::now())) {
      fmt::print(stderr, "kestara-ui: another Kestara UI is starting on {}; backing off\n", path);
      return {GateClaim::Outcome::AnotherInstance};
    }
  }
  ::unlink(path.c_str());
  fd = bind_listener(path);
  if (fd >= 0) return {GateClaim::Outcome::Taken, fd};
  fmt::print(stderr, "kestara-ui: lost the gate re-bind race at {}: {}\n", path,
             system_error_text(errno));
  return unavailable();
}

void serve_gate(int listener, const std::function<void(GateMessage)>& on_message) {
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno != EINTR)
        fmt::print(stderr, "kestara-ui: gate accept failed: {}\n", system_error_text(errno));
      continue;
    }
    if (!peer_is_us(client)) {
      ::close(client);
      continue;
    }
    // Clients are read in turn on this thread, so a silent one would otherwise hold up the rest
    // for good.
    timeval tv{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    std::size_t got = 0;
    while (got < sizeof buf && std::memchr(buf, '\n', got) == nullptr) {
      const ssize_t n = ::recv(client, buf + got, sizeof buf - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(client);
    // The probe in claim_gate connects and closes without sending, so it arrives here as zero
    // bytes and is reported as Other.
    on_message(read_gate_message(std::string_view(buf, got)));
  }
}

namespace {

// The spool opened and locked; -1 when it cannot be.
int open_locked_spool(const std::string& spool_path) {
  // O_NOFOLLOW refuses a symlink in the spool's place. The lock belongs to this descriptor, so the
  // caller's close releases it.
  const int fd = ::open(spool_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

bool append_forwarded_urls(const std::string& spool_path, const std::vector<std::string>& urls) {
  const int fd = open_locked_spool(spool_path);
  if (fd < 0) return false;
  std::string data;
  for (const auto& u : urls) {
    data += u;
    data.push_back('\0');
  }
  // The end is looked up only now, under the lock, so links added by another process while we
  // waited are not overwritten.
  const bool ok = ::lseek(fd, 0, SEEK_END) >= 0 && write_all(fd, data);
  ::close(fd);
  return ok;
}

std::vector<std::string> drain_forwarded_urls(const std::string& spool_path) {
  std::vector<std::string> urls;
  const int fd = open_locked_spool(spool_path);
  if (fd < 0) return urls;
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  (void)!::ftruncate(fd, 0);
  ::close(fd);
  std::size_t start = 0;
  // Only runs ended by NUL become links: "a\0\0b" gives just "a", since the empty run is skipped
  // and "b" has no end.
  for (std::size_t nul; (nul = data.find('\0', start)) != std::string::npos; start = nul + 1)
    if (nul > start) urls.push_back(data.substr(start, nul - start));
  return urls;
}

}  // namespace app
