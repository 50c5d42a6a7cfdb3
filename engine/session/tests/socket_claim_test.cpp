/*
 * Tests who may take the engine's socket path, using real Unix sockets in a temporary directory,
 * and then the start of the whole engine through run. A claim depends on what it finds at the
 * path: a live listener or a freshly made dead socket turns it away, while a stale socket or a
 * regular file is replaced. The BoundSocket filled by a claim is what later allows that file, and
 * no other, to be removed. Raw system calls make the dead sockets and probe the live ones.
 */
#include "engine/session/socket_claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/session/start.h"
#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

using Acceptor = asio::local::stream_protocol::acceptor;

// `path` must be shorter than sun_path. The struct is zeroed, which supplies the closing null byte
// that memcpy does not copy.
sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Leaves a socket file at `path` that nobody listens on.
void leave_dead_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto address = address_of(path);
  // Binding creates the file and closing the descriptor leaves it there; without a listen,
  // connecting to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The time is split because timespec holds seconds and nanoseconds apart. A negative age gives a
// time in the future.
void set_age(const std::string& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  const timespec t{static_cast<time_t>(ns.count() / 1'000'000'000),
                   static_cast<long>(ns.count() % 1'000'000'000)};
  // The first is the access time, the second the modification time.
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A connect succeeds as soon as the listening socket queues it, so this works although the claim
// tests never run their io_context.
bool connects(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto address = address_of(path);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class SocketClaimTest : public ::testing::Test {
 protected:
  // The caller passes the record, so one test can play two engines, each with its own.
  Result<Acceptor, StartError> claim(BoundSocket& bound) {
    return claim_socket(io.get_executor(), path, bound);
  }

  asio::io_context io;
  TempDir dir;
  // The directory "run" does not exist at first; a test that puts a file at the path makes it
  // itself.
  std::string path = dir / "run/kestarad.sock";
  BoundSocket bound;
};

TEST_F(SocketClaimTest, ClaimsAFreePathCreatingItsDirectories) {
  // The acceptor must stay in a local: destroying it closes the socket, and the connect below
  // would fail.
  auto listener = claim(bound);
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_TRUE(bound.bound);
  EXPECT_TRUE(connects(path));
}

TEST_F(SocketClaimTest, NeverStealsFromALiveEngine) {
  auto first = claim(bound);
  ASSERT_TRUE(first);
  BoundSocket second_bound;
  auto second = claim(second_bound);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, std::errc::address_in_use);
  EXPECT_EQ(second.error().message,
            "another kestarad is already serving " + path + " — refusing to steal its socket");
  EXPECT_FALSE(second_bound.bound);
  EXPECT_TRUE(connects(path)) << "the first engine still serves";
}

TEST_F(SocketClaimTest, BacksOffFromAFreshSocketAndTakesOverAStaleOne) {
  std::filesystem::create_directories(dir / "run");
  leave_dead_socket(path);
  // Nobody listens in either case, so only the age of the file can tell an engine that is still
  // starting from one that is gone: 1 s is fresh, 2 s is not.
  set_age(path, std::chrono::seconds(1));
  EXPECT_TRUE(socket_claim_is_fresh(path));
  auto starting = claim(bound);
  ASSERT_FALSE(starting);
  EXPECT_EQ(starting.error().code, std::errc::address_in_use);
  EXPECT_EQ(starting.error().message, "another kestarad is starting on " + path + " — backing off");
  EXPECT_TRUE(std::filesystem::exists(path));

  // A future time counts as stale, so a clock that was set back cannot keep the path blocked. The
  // loop ends on that time, and it is this file that the claim below takes over.
  for (auto age : {std::chrono::seconds(2), std::chrono::seconds(-60)}) {  // old, or in the future
    set_age(path, age);
    EXPECT_FALSE(socket_claim_is_fresh(path));
  }
  auto taken = claim(bound);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_TRUE(connects(path));
}

TEST_F(SocketClaimTest, TakesOverARegularFile) {
  std::filesystem::create_directories(dir / "run");
  write_file(path, "not a socket");
  // Written a moment ago, but only a socket can be a fresh claim.
  EXPECT_FALSE(socket_claim_is_fresh(path));
  auto listener = claim(bound);
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_TRUE(connects(path));
}

TEST_F(SocketClaimTest, RefusesPathsNoSocketCanHave) {
  struct Case {
    std::string path;
    std::string error;
  };
  // The explicit length 3 keeps the null byte in the first path. The second is 5 + 99 = 104
  // characters, which fills the 104 bytes of sun_path on macOS and leaves no room for the closing
  // null.
  for (const auto& c :
       {Case{dir / std::string("a\0b", 3), "paths must not contain interior null bytes"},
        Case{"/tmp/" + std::string(99, 'x'), "path must be shorter than SUN_LEN"},
        Case{"", "the socket path must not be empty"}}) {
    auto listener = claim_socket(io.get_executor(), c.path, bound);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().message, c.error);
    // address_in_use is kept for another engine at the path, so a bad path must give a different
    // code.
    EXPECT_NE(listener.error().code, std::errc::address_in_use);
  }
  EXPECT_FALSE(bound.bound);
}

TEST_F(SocketClaimTest, OnlyTheFileThisProcessBoundIsRemoved) {
  SessionArgs args;
  args.socket_path = path;
  std::filesystem::create_directories(dir / "run");
  write_file(path, "someone else's");
  // socket_path alone does not make the file ours; socket_file has not been filled by a claim yet.
  remove_owned_socket(args);
  EXPECT_TRUE(std::filesystem::exists(path)) << "never bound here";

  {
    // The listener is closed at the end of this block, but args.socket_file still remembers the
    // file it bound.
    auto listener = claim(args.socket_file);
    ASSERT_TRUE(listener);
  }
  std::filesystem::remove(path);
  leave_dead_socket(path);  // another file now stands at the path
  remove_owned_socket(args);
  EXPECT_TRUE(std::filesystem::exists(path));

  // The dead socket was made just now, so a claim would back off from it; the path is freed first.
  std::filesystem::remove(path);
  auto listener = claim_socket(io.get_executor(), path, args.socket_file);
  ASSERT_TRUE(listener);
  remove_owned_socket(args);
  EXPECT_FALSE(std::filesystem::exists(path));
}

class RunTest : public SessionTest {};

TEST_F(RunTest, EndsWithAddressInUseWhenAnotherEngineServes) {
  asio::io_context io;
  BoundSocket other;
  const std::string path = data / "kestarad.sock";
  auto serving = claim_socket(io.get_executor(), path, other);
  ASSERT_TRUE(serving);

  SessionArgs args;
  args.socket_path = path;
  args.session = make_session();
  // run gives up at the claim, so it ends on its own and run_task can wait for it.
  auto ended = run_task(run(args));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, std::errc::address_in_use);
  EXPECT_TRUE(lines.take().empty()) << "nothing is loaded before the socket is claimed";
}

TEST_F(RunTest, ServesClientsAfterLoadingTheStores) {
  // A lone bracket is broken JSON. The line logged about it shows at the end that the stores were
  // loaded.
  write_file(data / "favorites.json", "[");
  // Made before the arguments, so that it outlives the watchers they keep: a watcher that stops
  // closes its channel, which wakes the task waiting on it there.
  asio::io_context io;
  SessionArgs args;
  args.socket_path = data / "kestarad.sock";
  args.session = make_session();

  // The arguments come in as a parameter and not as a capture: the coroutine keeps its parameters,
  // while the captures would go with the temporary lambda.
  start(io, [](SessionArgs& a) -> asio::awaitable<void> { (void)co_await run(a); }(args));
  // run serves until its io_context is stopped, so it gets a thread and the test is the client on
  // this one.
  std::thread runtime([&] { io.run(); });

  std::string reply;
  // A connect fails until the engine has claimed its socket, so it is tried up to 500 times, 10 ms
  // apart, about 5 s in all.
  for (int attempt = 0; attempt < 500 && reply.empty(); ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = address_of(args.socket_path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "{\"id\":3,\"method\":\"get_state\"}\n";
      ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
      char buffer[65536];
      // One read may bring only part of the reply, so the pieces are joined until the newline that
      // ends it; a closed connection or an error ends the loop as well.
      while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
  }
  // The stop comes first, since the thread cannot be joined before io.run returns.
  io.stop();
  runtime.join();
  // The session thread may still be letting go of the runtime's executor after the last reply;
  // one more section waits for that before the runtime is destroyed.
  with_state(*args.session, [](SessionState&) {});

  // rfind with position 0 can match only at the start, so this checks how the reply opens and
  // leaves the rest of the state open.
  EXPECT_EQ(reply.rfind(R"({"id":3,"ok":true,"result":{"appearance":)", 0), 0u) << reply;
  const auto logged = lines.take();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].rfind("kestarad: favorites were corrupt, starting clean (backup: ", 0), 0u);
}

}  // namespace
}  // namespace session::test
