// The workers and `submit_url` over a fake session: a lock around plain state, the virtual clock,
// and a small HTTP server in this process that serves the resolve contract and media, holding
// bodies back on demand.
#include "engine/downloads/worker.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "engine/core/tests/temp_dir.h"
#include "engine/downloads/transfer.h"
#include "engine/session/sync/spawn.h"

namespace download {
namespace {

using namespace std::chrono_literals;

// Serves "/dl/<name>" as {"url": "http://127.0.0.1:<port>/m/<name>"} and "/m/<name>" from
// `media`. A held name sends its head, then waits for `release_all` before the body.
class Server {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free one, which getsockname reads back for
  // url(). Listening starts before the acceptor thread does, so a client may connect as soon as
  // the constructor returns.
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Each connection gets its own thread, so a held body blocks nobody else's request. The loop
    // ends when accept4 fails, which the destructor brings about by shutting the listener down.
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  // The order matters: bodies are released first so that serving threads can finish, the shutdown
  // wakes the blocked accept, and the acceptor is joined before the loop over connections_, which
  // it could otherwise still be growing.
  ~Server() {
    release_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }

  std::string url(const std::string& path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  void put(const std::string& name, std::string body, bool held = false) {
    std::lock_guard lock(mutex_);
    media_[name] = {std::move(body), held};
  }
  // Clears the flags of the names stored so far; a name put as held afterwards is held again.
  void release_all() {
    std::lock_guard lock(mutex_);
    for (auto& [name, m] : media_) m.held = false;
    changed_.notify_all();
  }
  // Request lines with their Range header, in arrival order.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Media responses from just before their head until their body is sent, held ones included;
  // resolve answers and 404s do not count.
  std::size_t open_transfers() { return open_.load(); }

 private:
  struct Media {
    std::string body;
    bool held = false;
  };

  // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a connection the
  // client has dropped, as a cancelled transfer may, into an error instead of a SIGPIPE that would
  // kill the test process.
  static void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void serve(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    // The text between the first two spaces: "GET /dl/a.mp4 HTTP/1.1" has them at 3 and 13, so 9
    // characters from position 4 give "/dl/a.mp4".
    const std::string target = head.substr(4, head.find(' ', 4) - 4);
    std::uint64_t from = 0;
    // stoull stops at the dash, so "Range: bytes=3-" gives 3; without the header the offset stays
    // 0.
    if (auto r = head.find("Range: bytes="); r != std::string::npos)
      from = std::stoull(head.substr(r + 13));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target + (from ? fmt::format(" from {}", from) : ""));
    }
    if (target.starts_with("/dl/")) {
      // The name is not looked up here, so resolving succeeds even for media that does not exist
      // and the 404 comes from the second request.
      const std::string json = fmt::format(R"({{"url":"{}"}})", url("/m/" + target.substr(4)));
      send_all(fd,
               fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", json.size(), json));
    } else if (target.starts_with("/m/")) {
      std::unique_lock lock(mutex_);
      auto it = media_.find(target.substr(3));
      if (it == media_.end()) {
        lock.unlock();
        send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      } else {
        // Copied under the lock, so the later send needs none. The min keeps substr from throwing
        // for an offset past the end. With offset 3 of 300000 bytes, 299997 remain and the range
        // reads "bytes 3-299999/300000".
        const std::string body =
            it->second.body.substr(std::min<std::size_t>(from, it->second.body.size()));
        const std::string status =
            from ? fmt::format("206 Partial Content\r\nContent-Range: bytes {}-{}/{}", from,
                               it->second.body.size() - 1, it->second.body.size())
                 : "200 OK";
        lock.unlock();
        ++open_;
        // The head goes out before the wait, so the client knows the total size while the body is
        // still held.
        send_all(fd, fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\n\r\n", status, body.size()));
        lock.lock();
        // The entry is looked up anew at each wake-up, and the wait gives up the mutex meanwhile,
        // so release_all can get in to clear the flag.
        changed_.wait(lock, [&] { return !media_[target.substr(3)].held; });
        lock.unlock();
        send_all(fd, body);
        --open_;
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Media> media_;
  std::vector<std::string> requests_;
  // Atomic because it is counted and read without mutex_.
  std::atomic<std::size_t> open_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// The session's share, behind one mutex.
class FakeSession final : public DownloadHost, public DownloadsState {
 public:
  FakeSession(std::uint32_t attempts, std::optional<MediaCache> cache)
      : queue_(attempts), cache_(std::move(cache)) {}

  // DownloadHost
  asio::awaitable<void> locked(std::function<void(DownloadsState&)> section) override {
    // The section runs to its end under the mutex without suspending. The mutex is not recursive,
    // so a section must not call locked, publish_queue or with.
    std::lock_guard lock(mutex_);
    section(*this);
    co_return;
  }
  asio::awaitable<void> publish_queue() override {
    std::lock_guard lock(mutex_);
    ++publications_;
    co_return;
  }
  session::Notify& wakeup() override { return wake_; }
  session::SessionClock& clock() override { return clock_; }
  const store::LineSink& log() override { return log_; }

  // DownloadsState
  DownloadQueue& queue() override { return queue_; }
  const std::optional<MediaCache>& cache() const override { return cache_; }
  std::vector<std::string> shown_paths() const override { return shown_; }
  // Runs with the mutex already held, from inside a locked section. A job that asks for no apply
  // is not recorded; one whose apply is made to fail through apply_error_ is.
  std::optional<std::string> apply_downloaded(const DownloadJob& job) override {
    if (!job.apply) return std::nullopt;
    applied_.push_back(job);
    return apply_error_;
  }

  // Test side.
  template <class Fn>
  auto with(Fn fn) {
    std::lock_guard lock(mutex_);
    return fn(*this);
  }
  // Call it with the lock held, as from inside with: the pointer leads into the queue, which the
  // workers change.
  const DownloadJob* job(const std::string& url) { return queue_.find(job_id(url)); }
  // Waits (real time, bounded) until `done` holds under the lock.
  bool eventually(const std::function<bool(FakeSession&)>& done) {
    // The lock is dropped between polls so the workers can get on. After 20 seconds it gives up
    // and returns false, so a stuck worker fails the test instead of hanging it.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end;) {
      if (with(done)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  session::VirtualClock clock_{{std::chrono::steady_clock::time_point{}, {}}};
  std::vector<DownloadJob> applied_;
  std::optional<std::string> apply_error_;
  std::vector<std::string> shown_;
  std::vector<std::string> lines_;
  int publications_ = 0;

 private:
  std::mutex mutex_;
  DownloadQueue queue_;
  std::optional<MediaCache> cache_;
  session::Notify wake_;
  store::LineSink log_ = [this](std::string_view line) { lines_.emplace_back(line); };
};

// One extra thread runs the io_context, so several workers are coroutines taking turns on that
// thread while the test body runs on its own. Shared state is therefore reached through the
// session's lock.
class WorkerTest : public ::testing::Test {
 protected:
  // Set free_margin before calling this, since it is copied into the cache here. The session gets
  // its own copy of the cache; the fixture's stays behind for working out paths.
  void start(unsigned workers, std::uint32_t attempts = 5, bool with_cache = true) {
    if (with_cache) cache.emplace(MediaCache{dir.path() + "/media", 1ull << 30, free_margin});
    session = std::make_unique<FakeSession>(attempts, cache);
    for (unsigned i = 0; i < workers; ++i)
      session::spawn_logged(io.get_executor(), worker(*session, {1000ms, 2000ms}),
                            "download worker");
    thread = std::thread([this] { io.run(); });
  }
  // The workers loop without end, so stopping the context is what makes run() return. The thread
  // is joined here, before the members it uses are destroyed. It is not joinable if start was
  // never called.
  void TearDown() override {
    server.release_all();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  // Runs submit_url on the io thread and blocks until it is through, which keeps the captured
  // references valid. It needs start to have been called, or nothing would run the coroutine and
  // get() would not return.
  Result<json::Value> submit(const std::string& url, std::vector<ScreenId> screens = {},
                             bool apply = true, std::optional<std::string> label = std::nullopt) {
    std::optional<Result<json::Value>> reply;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          reply.emplace(
              co_await submit_url(*session, url, label, MediaKind::Video, screens, apply));
        },
        asio::use_future)
        .get();
    return std::move(*reply);
  }
  // A copy taken under the lock, so the test can look at it while workers go on. The URL must have
  // been submitted, as the pointer is dereferenced unchecked.
  DownloadJob job(const std::string& url) {
    return session->with([&](FakeSession& s) { return *s.job(url); });
  }
  std::string cached(const std::string& url) { return read_file(final_path(*cache, job(url))); }
  DownloadStatus status(const std::string& url) { return job(url).status; }
  // Polls, so a status that comes and goes between two looks can be missed; wait for one that
  // lasts.
  bool becomes(const std::string& url, DownloadStatus want) {
    return session->eventually([&](FakeSession& s) { return s.job(url)->status == want; });
  }

  TempDir dir;
  Server server;
  std::uint64_t free_margin = 0;
  std::optional<MediaCache> cache;
  asio::io_context io;
  // Keeps run() from returning while there is nothing to do.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Goes before the io_context: its wake-up signal must not outlive it.
  std::unique_ptr<FakeSession> session;
  std::thread thread;
};

TEST_F(WorkerTest, ResolvesFetchesAppliesAndServesTheCacheAfterwards) {
  start(2);
  const std::string body(300'000, 'v');
  server.put("a.mp4", body);
  const std::string url = server.url("/dl/a.mp4");
  auto reply = submit(url, {"2", "3"}, true, "Label");
  ASSERT_TRUE(reply) << reply.error();
  // The status is read in the same locked section that queues the job, before a worker can take
  // it, so this is pending however fast the workers are.
  EXPECT_EQ(*reply, (json::Value{{"id", job_id(url)}, {"status", "pending"}}));
  ASSERT_TRUE(becomes(url, DownloadStatus::Done));
  EXPECT_EQ(cached(url), body);
  const DownloadJob done = job(url);
  EXPECT_EQ(done.path, dir.path() + "/media/" + job_id(url) + ".mp4");
  EXPECT_EQ(done.downloaded_bytes, body.size());
  EXPECT_EQ(done.total_bytes, body.size());
  session->with([&](FakeSession& s) {
    EXPECT_EQ(s.applied_.size(), 1u);
    if (s.applied_.empty()) return 0;
    EXPECT_EQ(s.applied_[0].screens, (std::vector<ScreenId>{"2", "3"}));
    EXPECT_EQ(s.applied_[0].label, "Label");
    EXPECT_EQ(s.applied_[0].path, done.path);
    return 0;
  });

  // Again: from the cache, no request, the file's time untouched, this request's screens.
  const auto requests = server.requests().size();
  const auto mtime = std::filesystem::last_write_time(done.path);
  reply = submit(url, {"1"});
  EXPECT_EQ(*reply, (json::Value{{"id", job_id(url)}, {"status", "done"}}));
  EXPECT_EQ(std::filesystem::last_write_time(done.path), mtime);
  EXPECT_EQ(session->with([](FakeSession& s) { return s.applied_.back().screens; }),
            std::vector<ScreenId>{"1"});
  // Without apply the cached file still answers done, but nothing is applied, so the count stays
  // at the two earlier requests.
  EXPECT_EQ(submit(url, {}, false).value()["status"], "done");
  EXPECT_EQ(session->with([](FakeSession& s) { return s.applied_.size(); }), 2u);

  // A failed apply of the cached file fails the request with its text.
  session->with(
      [](FakeSession& s) { return s.apply_error_ = "downloaded x but the apply failed: y"; });
  EXPECT_EQ(submit(url).error(), "downloaded x but the apply failed: y");
  session->with([](FakeSession& s) { return s.apply_error_ = std::nullopt; });

  // The file gone: the job is revived and fetched again.
  std::filesystem::remove(done.path);
  EXPECT_EQ(submit(url).value()["status"], "pending");
  ASSERT_TRUE(becomes(url, DownloadStatus::Done));
  EXPECT_EQ(cached(url), body);
  // One resolve request and one media request for the new fetch; the submits answered from the
  // cache added none.
  EXPECT_EQ(server.requests().size(), requests + 2);
}

TEST_F(WorkerTest, TwoWorkersRunThreeJobsTwoAtATime) {
  start(2);
  for (const char* name : {"1.mp4", "2.mp4", "3.mp4"})
    server.put(name, std::string(100'000, name[0]), true);
  for (const char* name : {"1.mp4", "2.mp4", "3.mp4"})
    ASSERT_TRUE(submit(server.url(std::string("/dl/") + name)));
  // Held bodies keep both workers inside their transfers. The server would serve a third
  // connection as well, so the count staying at 2 after the pause shows that the workers set the
  // limit.
  ASSERT_TRUE(session->eventually([&](FakeSession&) { return server.open_transfers() == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.open_transfers(), 2u);
  server.release_all();
  for (const char* name : {"1.mp4", "2.mp4", "3.mp4"})
    ASSERT_TRUE(becomes(server.url(std::string("/dl/") + name), DownloadStatus::Done)) << name;
}

TEST_F(WorkerTest, RetriesWaitOnTheSessionClockThenFail) {
  start(1, 3);
  const std::string url = fmt::format("http://127.0.0.1:{}/dl/x", [] {
    // A port nobody listens on: bound, then closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }());
  ASSERT_TRUE(submit(url));
  // With three attempts allowed there are two waits. The virtual clock moves only by these steps:
  // 999 ms must not bring the second attempt and 1 ms more must, then likewise 1999 ms and 1 ms
  // for the third.
  for (auto wait : {1s, 2s}) {
    ASSERT_TRUE(session->eventually([&](FakeSession& s) {
      return s.job(url)->status == DownloadStatus::Pending && s.job(url)->error;
    }));
    const std::uint32_t tried = job(url).attempts;
    session->clock_.advance(wait - 1ms);
    // Real time for the io thread to run a worker that woke too soon.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(job(url).attempts, tried) << "retried early";
    session->clock_.advance(1ms);
    ASSERT_TRUE(
        session->eventually([&](FakeSession& s) { return s.job(url)->attempts == tried + 1; }));
  }
  ASSERT_TRUE(becomes(url, DownloadStatus::Failed));
  EXPECT_EQ(job(url).error, "resolve: network error: Connection refused");
  session->with([&](FakeSession& s) {
    // Each failed attempt is logged, so the last line is the one to check. It says Failed although
    // a refused connection can be retried, because the attempts are used up.
    EXPECT_EQ(s.lines_.back(), "kestarad: download " + job_id(url) +
                                   " failed (Failed): resolve: network error: Connection refused");
    return 0;
  });
}

TEST_F(WorkerTest, PermanentFailureEndsAtOnceAndDropsThePartial) {
  start(1);
  const std::string url = server.url("/dl/missing.mp4");
  std::filesystem::create_directories(cache->dir);
  // A leftover from an earlier attempt, which makes the media request a resumed one; the directory
  // has to be made first, as no transfer has run yet.
  write_file(partial_path(*cache, job_id(url)), "old");
  ASSERT_TRUE(submit(url));
  ASSERT_TRUE(becomes(url, DownloadStatus::Failed));
  EXPECT_EQ(job(url).error, "server answered 404");
  EXPECT_EQ(job(url).attempts, 1u);
  // The partial is deleted in the same locked section that books the failure, so it is already
  // gone when becomes sees Failed.
  EXPECT_FALSE(std::filesystem::exists(partial_path(*cache, job_id(url))));
}

TEST_F(WorkerTest, NoRoomOnTheDiskFailsAtOnceAndDropsOnlyThePartial) {
  // No disk has this much free, so the space check refuses whatever the size of the download.
  free_margin = UINT64_MAX;
  start(1);
  server.put("big.mp4", std::string(300'000, 'b'));
  const std::string url = server.url("/dl/big.mp4");
  std::filesystem::create_directories(cache->dir);
  write_file(partial_path(*cache, job_id(url)), "old");
  write_file(cache->dir + "/other.mp4", "kept");
  ASSERT_TRUE(submit(url));
  ASSERT_TRUE(becomes(url, DownloadStatus::Failed));
  // The resumed request's remaining bytes are what the disk must still take.
  const std::string error = *job(url).error;
  EXPECT_TRUE(error.starts_with("not enough disk space: the download needs 299997 more bytes, "))
      << error;
  EXPECT_TRUE(error.ends_with(" bytes are free and 18446744073709551615 must stay free")) << error;
  EXPECT_EQ(job(url).attempts, 1u);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(cache->dir))
    left.insert(entry.path().filename().string());
  // The partial went with the failed job, while the unrelated file stayed: a refusal evicts
  // nothing to make room.
  EXPECT_EQ(left, std::set<std::string>{"other.mp4"});
  EXPECT_EQ(read_file(cache->dir + "/other.mp4"), "kept");
  // The request was sent with the offset of the 3-byte leftover, and 300000 - 3 gives the 299997
  // in the message.
  EXPECT_EQ(server.requests().back(), "/m/big.mp4 from 3");
}

TEST_F(WorkerTest, CancelThenResubmitNeverOverlapsTheAttempts) {
  start(2);
  const std::string body(200'000, 'c');
  server.put("c.mp4", body, true);
  const std::string url = server.url("/dl/c.mp4");
  ASSERT_TRUE(submit(url));
  const auto media_requests = [&] {
    auto all = server.requests();
    std::erase_if(all, [](const std::string& r) { return !r.starts_with("/m/"); });
    return all;
  };
  // The head has come (the total is booked); the worker then waits in its first body read.
  ASSERT_TRUE(
      session->eventually([&](FakeSession& s) { return s.job(url)->total_bytes.has_value(); }));
  // Time to get from booking the total to the body read, so that the cancel comes after the check
  // that precedes the read.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(session->with([&](FakeSession& s) { return s.queue().cancel(job_id(url)); }));
  EXPECT_EQ(submit(url).value()["status"], "pending");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(media_requests().size(), 1u);  // no second attempt while the first waits in its read
  EXPECT_EQ(status(url), DownloadStatus::Pending);
  server.release_all();
  ASSERT_TRUE(becomes(url, DownloadStatus::Done));
  EXPECT_EQ(cached(url), body);
  // The second request has no offset because the cancelled attempt deleted its partial on the way
  // out.
  EXPECT_EQ(media_requests(), (std::vector<std::string>{"/m/c.mp4", "/m/c.mp4"}));
  EXPECT_FALSE(std::filesystem::exists(partial_path(*cache, job_id(url))));
  session->with([](FakeSession& s) {
    // A cancelled attempt logs nothing and applies nothing; the one applied job is from the second
    // attempt.
    EXPECT_TRUE(s.lines_.empty());
    EXPECT_EQ(s.applied_.size(), 1u);
    return 0;
  });
}

TEST_F(WorkerTest, NoCacheFailsTheRequest) {
  start(1, 5, false);
  // The request is refused before anything is queued, so the server needs no media for it.
  EXPECT_EQ(submit(server.url("/dl/a.mp4")).error(), "download cache unavailable");
}

}  // namespace
}  // namespace download
