/*
 * Runs curl as a child process and presents its output as an `HttpResponse`. `curl_get` builds the
 * arguments, spawns the child, polls the dump file until the head is complete, then hands the
 * child to a `CurlSource` that serves the body from the pipe. Whoever holds the `Child` owns the
 * process: dropping it unreaped kills it and leaves the reaping to a `Reaper`. The exit code is
 * stored once and decides whether further kills, waits or reaps are needed. When the body runs to
 * the end of the pipe, that code tells a complete transfer from a broken one.
 */
#include "engine/downloads/curl.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "common/runtime_dir.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"
#include "engine/session/sync/as_tuple.h"

extern char** environ;

namespace http {

namespace {

using Descriptor = asio::posix::stream_descriptor;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(2);
// Added to the connect timeout so that curl's own `--connect-timeout` normally expires first and
// its message can be reported.
constexpr auto kHeadGrace = std::chrono::seconds(2);
constexpr std::size_t kMaxStderr = 2048;
constexpr int kPipeBytes = 1 << 20;

// Keeps the dump files of concurrent requests in this process apart; the process id in the name
// does so between processes.
std::atomic<std::uint64_t> header_counter{0};

// Direct calls: this C library's pidfd header lacks C linkage for C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// A pidfd keeps naming the same process, so the signal cannot hit another one that has been given
// a recycled pid.
void pidfd_kill(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// The exit code, or -1 for an end by a signal.
int exit_code(const siginfo_t& info) { return info.si_code == CLD_EXITED ? info.si_status : -1; }

// Reaps a child that was killed after its response was dropped, when its pidfd becomes readable;
// blocks for the last moment of a killed child only if the io_context goes away first.
struct Reaper {
  explicit Reaper(Descriptor fd) : pidfd(std::move(fd)) {}
  Descriptor pidfd;
  bool reaped = false;
  void reap() {
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(pidfd.native_handle()), &info, WEXITED);
    // Tells the destructor that the child is gone, so that it does not wait a second time.
    reaped = true;
  }
  ~Reaper() {
    if (!reaped) reap();
  }
};

// One curl process: its output and error pipes and its pidfd.
class Child {
 public:
  // On success the returned `Child` owns both read ends and the pidfd. Each failing path closes
  // what was opened so far, and a child already started is killed and reaped.
  static Result<std::unique_ptr<Child>, std::string> spawn(const asio::any_io_executor& executor,
                                                           const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return Err(std::string(std::strerror(errno)));
    if (::pipe2(err, O_CLOEXEC) != 0) {
      // Saved first, because `close` may overwrite `errno`.
      const int error = errno;
      ::close(out[0]);
      ::close(out[1]);
      return Err(std::string(std::strerror(error)));
    }
    // A roomier pipe lets curl run ahead of the reader with fewer wake-ups; a refusal costs speed
    // only.
    ::fcntl(out[0], F_SETPIPE_SZ, kPipeBytes);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they were added. The copies at 1 and 2 lose the close-on-exec
    // flag, and closing from 3 upwards has to come after them because it takes the pipes' original
    // descriptors away.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and a blocked mask would survive the exec. These two settings take effect
    // only through the flags set below.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    static char program[] = "curl";
    argv.push_back(program);
    // The pointers borrow from `args`, which outlives the spawn call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Searches `PATH` and passes on this process's environment. It returns the error number
    // itself, so the failure text is made from `spawned` and not from `errno`.
    const int spawned = ::posix_spawnp(&pid, program, &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the write ends are closed next; while they stayed open, reading the
    // pipes would not reach an end after curl exits.
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
      ::close(out[0]);
      ::close(err[0]);
      return Err(std::string(std::strerror(spawned)));
    }
    const int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
      const int error = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);  // a killed child that was never watched: ends at once
      ::close(out[0]);
      ::close(err[0]);
      return Err(std::string(std::strerror(error)));
    }
    auto child = std::unique_ptr<Child>(new Child(executor, out[0], err[0], pidfd));
    return child;
  }

  // Does nothing once the exit code is known. Otherwise the pidfd moves into a `Reaper` that the
  // wait handler keeps alive, so the destructor returns without waiting for the child.
  ~Child() {
    if (exit_) return;
    kill();
    auto reaper = std::make_shared<Reaper>(std::move(pidfd_));
    reaper->pidfd.async_wait(Descriptor::wait_read, [reaper](std::error_code) { reaper->reap(); });
  }

  Descriptor& out() { return out_; }

  // The exit code once the child has ended (-1 for a signal); reaps it.
  asio::awaitable<int> wait() {
    // A pidfd becomes readable when its process ends, so the reap that follows has no long wait.
    // Later calls return the stored code.
    if (!exit_) {
      co_await pidfd_.async_wait(Descriptor::wait_read, kAsTuple);
      reap(WEXITED);
    }
    co_return *exit_;
  }

  // Reaps the child if it has ended, without waiting.
  bool exited() { return exit_ || reap(WEXITED | WNOHANG); }

  // Sends the signal without waiting; the failing roads of `curl_get` follow it with `wait`. After
  // a reap it does nothing.
  void kill() {
    if (!exit_) pidfd_kill(pidfd_.native_handle());
  }

  // Curl's error output, at most a little over 2048 bytes, once it has ended.
  asio::awaitable<std::string> error_text() {
    std::string bytes;
    char buffer[512];
    // The size is tested before each read of up to 512 bytes, so the text can reach 2048 + 512 =
    // 2560 bytes.
    while (bytes.size() <= kMaxStderr) {
      auto [ec, n] = co_await err_.async_read_some(asio::buffer(buffer), kAsTuple);
      if (ec || n == 0) break;
      bytes.append(buffer, n);
    }
    co_return std::string(unicode::trim_ws(text::decode_lossy(bytes)));
  }

 private:
  Child(const asio::any_io_executor& executor, int out, int err, int pidfd)
      : out_(executor, out), err_(executor, err), pidfd_(executor, pidfd) {}

  bool reap(int options) {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.native_handle()), &info, options) != 0)
      return false;
    // With `WNOHANG` a running child also makes `waitid` return 0. Only `si_pid` tells the cases
    // apart, which is why `info` starts zeroed.
    if (info.si_pid == 0) return false;  // still running
    exit_ = exit_code(info);
    return true;
  }

  Descriptor out_;
  Descriptor err_;
  Descriptor pidfd_;
  // Empty until the child has been reaped.
  std::optional<int> exit_;
};

class CurlSource final : public BodySource {
 public:
  explicit CurlSource(std::unique_ptr<Child> child) : child_(std::move(child)) {}

  asio::awaitable<std::tuple<std::error_code, std::size_t>> read_some(
      std::span<char> out) override {
    auto [ec, n] =
        co_await child_->out().async_read_some(asio::buffer(out.data(), out.size()), kAsTuple);
    // The end of the pipe is reported as 0 bytes without an error, the sign on which the body
    // reader calls `at_end`.
    if (ec == asio::error::eof) ec = {};
    co_return std::tuple{ec, n};
  }

  asio::awaitable<Result<void, HttpError>> at_end() override {
    // A closed pipe looks the same after a full and a broken transfer, so the exit code decides. A
    // body whose Content-Length has been met ends without coming here.
    const int code = co_await child_->wait();
    if (code != 0)
      co_return Err(
          HttpError::network(fmt::format("curl exited with {}: transfer incomplete", code)));
    co_return Result<void, HttpError>{};
  }

  // Curl watches the speed itself through `--speed-limit` and `--speed-time`.
  bool checks_rate() const override { return false; }

  // Curl writes the body alone to the pipe, so its pages can move to the file as they are.
  bool splices() const override { return true; }

  asio::awaitable<std::tuple<std::error_code, std::size_t>> splice_some(int fd,
                                                                        std::size_t max) override {
    Descriptor& out = child_->out();
    for (;;) {
      // The non-blocking flag turns an empty pipe into `EAGAIN`, so the io_context thread is not
      // held up waiting for data. Null offsets make the write use and advance the file's own
      // position. A result of 0 means that the pipe has ended.
      const ssize_t n = ::splice(out.native_handle(), nullptr, fd, nullptr, max,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n >= 0) co_return std::tuple{std::error_code{}, static_cast<std::size_t>(n)};
      if (errno == EINTR) continue;
      if (errno != EAGAIN)
        co_return std::tuple{std::error_code(errno, std::system_category()), std::size_t{0}};
      // Sleeps until there is data or an end, then tries the splice again.
      auto [ec] = co_await out.async_wait(Descriptor::wait_read, kAsTuple);
      if (ec) co_return std::tuple{ec, std::size_t{0}};
    }
  }

 private:
  std::unique_ptr<Child> child_;
};

// The head in the dump file: its text without the blank line, once it is complete.
struct HeadRead {
  std::optional<std::string> head;
  bool too_large = false;
};

// Reads from the start on each poll. A file that curl has not created yet gives no bytes, thus
// neither a head nor `too_large`.
HeadRead read_dump(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string data(kMaxHead, '\0');
  file.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(file.gcount()));
  for (std::string_view terminator : {"\r\n\r\n", "\n\n"}) {
    if (auto end = data.find(terminator); end != std::string::npos)
      return {data.substr(0, end), false};
  }
  // A full buffer without a blank line means that the head does not fit in `kMaxHead`.
  return {std::nullopt, data.size() == kMaxHead};
}

// Lines split at "\n", a "\r" before it dropped, joined with CRLF as the plain road reads them.
std::string crlf_lines(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // `start` is 0 only for the first line, so the separator goes between lines: "A\nB\r\nC"
    // becomes "A\r\nB\r\nC".
    if (start != 0) out += "\r\n";
    out += line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> build_curl_args(const std::string& url, const std::string& header_path,
                                         long long connect_seconds, long long stall_seconds,
                                         const Headers& headers) {
  // `--speed-limit` with `--speed-time` aborts below 512 bytes per second over that time, and an
  // `io_timeout` under a second, truncated to 0, is raised to 1. `--globoff` keeps brackets and
  // braces in the URL literal. `--suppress-connect-headers` keeps a proxy's CONNECT reply out of
  // the dump, where `read_dump` would take it for the response head.
  std::vector<std::string> args = {"-q",
                                   "-sS",
                                   "--http1.1",
                                   "--tcp-nodelay",
                                   "-A",
                                   "kestarad",
                                   "--connect-timeout",
                                   std::to_string(connect_seconds),
                                   "--speed-limit",
                                   "512",
                                   "--speed-time",
                                   std::to_string(std::max(stall_seconds, 1LL)),
                                   "-D",
                                   header_path,
                                   "-o",
                                   "-",
                                   "--globoff",
                                   "--suppress-connect-headers"};
  for (const auto& [name, value] : headers) {
    args.push_back("-H");
    args.push_back(fmt::format("{}: {}", name, value));
  }
  // Ends the options, so the URL cannot be read as one.
  args.push_back("--");
  args.push_back(url);
  return args;
}

asio::awaitable<Result<HttpResponse, HttpError>> curl_get(const HttpClient& client,
                                                          const std::string& url,
                                                          const Headers& headers) {
  const auto executor = co_await asio::this_coro::executor;
  auto dir = runtime_dir::path();
  if (!dir) co_return Err(HttpError::network(dir.error()));
  const std::string header_path =
      fmt::format("{}/kestarad-curl-{}-{}.hdr", *dir, ::getpid(), header_counter.fetch_add(1));
  // The dump file goes on every road; on the roads that kill curl, only once it has ended.
  struct RemoveDump {
    const std::string& path;
    ~RemoveDump() { ::unlink(path.c_str()); }
  } remove_dump{header_path};

  // Fractions are dropped: 1500 ms becomes 1.
  const auto whole_seconds = [](std::chrono::milliseconds d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  auto spawned = Child::spawn(
      executor, build_curl_args(url, header_path, whole_seconds(client.connect_timeout),
                                whole_seconds(client.io_timeout), headers));
  if (!spawned)
    co_return Err(HttpError::network(
        fmt::format("spawning curl for https (is curl installed?): {}", spawned.error())));
  std::unique_ptr<Child> child = std::move(*spawned);

  // A connect timeout of 10 s gives the head 12 s in all.
  const auto deadline = SteadyClock::now() + client.connect_timeout + kHeadGrace;
  std::string head_text;
  for (;;) {
    // Looked at before the file, so that a curl that wrote its head and ended counts as answered.
    const bool ended = child->exited();
    HeadRead dump = read_dump(header_path);
    if (dump.head) {
      head_text = std::move(*dump.head);
      break;
    }
    if (dump.too_large) {
      child->kill();
      co_await child->wait();
      co_return Err(HttpError::protocol("response head too large"));
    }
    if (ended) {
      // The child has been reaped by now, so `wait` returns the stored code at once.
      const int code = co_await child->wait();
      const std::string said = co_await child->error_text();
      co_return Err(HttpError::network(fmt::format("curl exited early ({}): {}", code, said)));
    }
    // Tested after the file was read, so a head that is already there wins over the deadline.
    if (SteadyClock::now() >= deadline) {
      child->kill();
      co_await child->wait();
      co_return Err(timeout_error("curl response head", client.connect_timeout));
    }
    asio::steady_timer poll(executor, kPoll);
    co_await poll.async_wait(kAsTuple);
  }

  auto fail_killed = [&](HttpError error) -> asio::awaitable<Result<HttpResponse, HttpError>> {
    child->kill();
    co_await child->wait();
    co_return Err(std::move(error));
  };
  // `parse_head` splits at CRLF alone, so heads with bare line feeds are brought into that form
  // first.
  const std::string joined = crlf_lines(head_text);
  if (!text::is_utf8(joined))
    co_return co_await fail_killed(HttpError::protocol("response head is not utf-8"));
  auto head = parse_head(joined);
  if (!head) co_return co_await fail_killed(head.error());
  // Curl has already removed any chunked coding from the body, so Transfer-Encoding must not be
  // applied again.
  auto fields = response_fields(*head, false);
  if (!fields) co_return co_await fail_killed(fields.error());
  // The child moves into the response, and dropping the response then ends curl. The early bytes
  // are empty because the head came from a file of its own.
  co_return HttpResponse(fields->status, fields->content_length, fields->content_range,
                         fields->content_length ? Framing::Length : Framing::UntilClose,
                         std::make_unique<CurlSource>(std::move(child)), {}, client.io_timeout);
}

}  // namespace http
