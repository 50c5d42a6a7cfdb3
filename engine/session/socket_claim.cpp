/*
 * Claims the engine's Unix socket path at start and removes the socket file at the end. A claim
 * first tries to bind; if the path is taken, it probes for a listener and then checks the file's
 * age, and when neither points to another engine it unlinks the file and binds once more. A
 * successful bind stores the file's device, inode and change time in BoundSocket, which
 * remove_owned_socket compares with the file at the path before deleting it.
 */
#include "engine/session/socket_claim.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/fs/paths.h"
#include "common/runtime_dir.h"

namespace session {
namespace {

// The limit of the socket address on the systems the engine serves; Linux allows 108 bytes, but
// a path the engine accepts here is accepted everywhere.
constexpr std::size_t kMaxSocketPath = 104;

using Acceptor = asio::local::stream_protocol::acceptor;

std::int64_t change_time_ns(const struct stat& file) {
  // One number for easy comparison: 5 s and 20 ns become 5,000,000,020.
  return std::int64_t{file.st_ctim.tv_sec} * 1'000'000'000 + file.st_ctim.tv_nsec;
}

StartError from_errno(int error) {
  const std::error_code code(error, std::system_category());
  return {code, code.message()};
}

StartError invalid_path(std::string message) {
  return {std::make_error_code(std::errc::invalid_argument), std::move(message)};
}

Result<sockaddr_un, StartError> socket_address(const std::string& path) {
  if (path.empty()) return Err(invalid_path("the socket path must not be empty"));
  // The calls that take a C string, such as unlink and lstat, would stop at the null and act on a
  // shorter path.
  if (path.find('\0') != std::string::npos)
    return Err(invalid_path("paths must not contain interior null bytes"));
  // At most 103 bytes pass, which leaves room for the terminating null; the zeroed address below
  // supplies it, since memcpy copies the path's bytes alone.
  if (path.size() >= kMaxSocketPath) return Err(invalid_path("path must be shorter than SUN_LEN"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

Result<void, StartError> create_parent_directories(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent part and needs no directory.
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return Err(StartError{error, error.message()});
  return {};
}

// Binds and listens at the address, then registers the socket. The descriptor is close-on-exec
// and non-blocking from the start (the accept loop waits for readiness itself).
Result<Acceptor, StartError> bind_listener(const asio::any_io_executor& executor,
                                           const std::string& path, const sockaddr_un& address,
                                           BoundSocket& bound) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err(from_errno(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may overwrite errno. The path is not unlinked here: this bind
    // created nothing, and a file there may belong to another engine.
    const int error = errno;
    ::close(fd);
    return Err(from_errno(error));
  }
  // From here the socket file is ours: every failure removes it again.
  auto fail = [&](StartError error) -> Result<Acceptor, StartError> {
    ::close(fd);
    ::unlink(path.c_str());
    return Err(std::move(error));
  };
  // The argument reads errno before fail runs its close and unlink.
  if (::listen(fd, SOMAXCONN) != 0) return fail(from_errno(errno));
  struct stat file {};
  // Asks by path, since fstat on the descriptor would describe the socket itself and not its file.
  if (::lstat(path.c_str(), &file) != 0) return fail(from_errno(errno));
  Acceptor acceptor(executor);
  std::error_code error;
  acceptor.assign(asio::local::stream_protocol(), fd, error);
  // After a failed assign the descriptor is still ours to close; after a successful one the
  // acceptor owns it.
  if (error) return fail(StartError{error, error.message()});
  bound.device = file.st_dev;
  bound.inode = file.st_ino;
  bound.changed_ns = change_time_ns(file);
  // Set last, with release order, so that whoever reads true with acquire also sees the three
  // identity fields.
  bound.bound.store(true, std::memory_order_release);
  return acceptor;
}

// Whether an engine listens at the address. A full backlog (the connect would block) is a live
// engine too; the probe never waits.
bool someone_answers(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // A socket file left by a process that has ended refuses the connection, which counts as no
  // answer. errno is read before close can change it.
  const bool answers = connected == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return answers;
}

}  // namespace

Result<Acceptor, StartError> claim_socket(const asio::any_io_executor& executor,
                                          const std::string& path, BoundSocket& bound) {
  if (auto made = create_parent_directories(path); !made) return Err(made.error());
  const auto address = socket_address(path);
  if (!address) return Err(address.error());

  auto listener = bind_listener(executor, path, *address, bound);
  if (listener) return listener;
  const std::error_code& code = listener.error().code;
  // Only a taken path is worth a second attempt; other errors go back as they are.
  if (code != std::errc::address_in_use && code != std::errc::file_exists) return listener;

  if (someone_answers(*address))
    return Err(StartError{
        std::make_error_code(std::errc::address_in_use),
        fmt::format("another kestarad is already serving {} — refusing to steal its socket",
                    path)});
  // An engine between its bind and its listen refuses connections although it is alive, so a young
  // file is left alone.
  if (socket_claim_is_fresh(path))
    return Err(StartError{std::make_error_code(std::errc::address_in_use),
                          fmt::format("another kestarad is starting on {} — backing off", path)});
  ::unlink(path.c_str());  // stale; if this fails, the second bind says why
  // Tried just once: if another engine took the path in between, its address-in-use error goes to
  // the caller.
  return bind_listener(executor, path, *address, bound);
}

Result<std::string> default_socket_path() {
  auto dir = runtime_dir::path();
  if (!dir) return Err(dir.error());
  return paths::join(*dir, "kestarad.sock");
}

bool socket_claim_is_fresh(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) return false;
  using namespace std::chrono;
  const auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(file.st_mtim.tv_sec) + nanoseconds(file.st_mtim.tv_nsec)));
  const auto now = system_clock::now();
  // A modification time in the future is not fresh; otherwise a clock set back could block the
  // start for long.
  if (modified > now) return false;
  // The cast drops fractions: an age of 1.9 s counts as 1 and is fresh, 2.0 s is not.
  return duration_cast<seconds>(now - modified) < seconds(2);
}

void remove_owned_socket(const SessionArgs& args) {
  const BoundSocket& bound = args.socket_file;
  // An engine that never bound has no file to remove.
  if (!bound.bound.load(std::memory_order_acquire)) return;
  struct stat file {};
  if (::lstat(args.socket_path.c_str(), &file) != 0) return;
  // Inode numbers can be reused, so the change time helps to tell a successor's socket from ours.
  // Changing the file's mode or owner after the bind also alters that time, and the file then
  // stays.
  if (static_cast<std::uint64_t>(file.st_dev) == bound.device &&
      static_cast<std::uint64_t>(file.st_ino) == bound.inode &&
      change_time_ns(file) == bound.changed_ns)
    ::unlink(args.socket_path.c_str());
}

}  // namespace session
