/*
 * Accepts HTTP connections and runs each as a coroutine that reads a request, gets the handler's
 * Response and writes it, until either side closes. The accept loop and the signal wait run on the
 * first I/O context; connections are dealt to the contexts in turn and stay there. Handlers that
 * may block move to the thread pool, and their answer comes back to the connection's context. The
 * atomics are shared between those threads: connections caps the load, in_flight tells shutdown
 * what to wait for, and stopping ends the session loops. listen() must succeed before run(), which
 * blocks until a signal.
 */
#include "service/http/server.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "service/http/file_stream.h"

namespace service::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The limits are also spelled out in the texts session() passes to refuse(); change both together.
constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr std::size_t kMaxFields = 100;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr auto kHeadTimeout = 10s;
constexpr auto kIdleTimeout = 30s;
constexpr auto kStopGrace = 5s;
constexpr auto kWriteStall = 30s;
constexpr int kMaxConnections = 1024;
constexpr int kBacklog = 1024;

// Awaits with this token return the error code as the first part of a tuple instead of throwing,
// so an error goes unseen unless the caller looks at it.
constexpr auto use = asio::experimental::as_tuple(asio::use_awaitable);

const char* reason(int status) {
  return bhttp::obsolete_reason(static_cast<bhttp::status>(status)).data();
}

}  // namespace

struct Server::Impl {
  // Members initialise in this order: make_contexts reads options.io_threads, and io and acceptor
  // need ios[0], so options and ios must stay ahead of them.
  ServerOptions options;
  Handler handler;
  std::function<bool(const Request&)> blocking;
  // One single-threaded context per I/O thread: a connection lives on one of them, so its
  // completions never cross threads and need no strand or lock.
  std::vector<std::unique_ptr<asio::io_context>> ios = make_contexts(options.io_threads);
  asio::io_context& io = *ios[0];
  // Touched by the accept loop alone, which runs on one thread, so it needs no atomic.
  std::size_t next_io = 0;
  asio::thread_pool pool{static_cast<std::size_t>(options.pool_threads)};
  tcp::acceptor acceptor{io};
  std::atomic<int> connections{0};
  // Requests fully read but not yet answered; stop_on_signal polls it.
  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};

  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(int n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    // At least one context is made, so ios[0] exists even when io_threads is 0. The argument 1
    // tells Asio that a single thread will run it.
    for (int i = 0; i < std::max(1, n); ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  Impl(ServerOptions o, Handler h, std::function<bool(const Request&)> b)
      : options(std::move(o)), handler(std::move(h)), blocking(std::move(b)) {}

  static void log(const std::string& method, const std::string& path, int status,
                  std::uint64_t bytes, std::chrono::steady_clock::time_point start) {
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Path only: queries may carry ids or e-mail addresses, bodies carry codes.
    std::string line = fmt::format("{} {} {} {} {:.1f}ms\n", method, path, status, bytes, ms);
    // One write a line, past stdio's stream lock: through it the I/O threads would wait on each
    // other's log writes.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  }

  // A refusal before any handler ran: the JSON error form, then the connection closes.
  static asio::awaitable<void> refuse(beast::tcp_stream& stream, int status, const char* code,
                                      const char* message) {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, "application/json; charset=utf-8");
    res.set(bhttp::field::access_control_allow_origin, "*");
    // The code and message go into the JSON unescaped, so they must hold no quotes or backslashes;
    // the callers pass literals.
    res.body() = fmt::format("{{\"error\":\"{}\",\"message\":\"{}\"}}", code, message);
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(kHeadTimeout);
    co_await bhttp::async_write(stream, res, use);
    beast::error_code ec;
    // Ends the sending side, so the peer reads the answer and then end of file.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  template <class Body>
  static void fill(bhttp::response<Body>& res, const Response& r, bool keep_alive) {
    res.result(static_cast<unsigned>(r.status));
    res.reason(reason(r.status));
    // insert adds a field where set would replace it, so a header listed twice goes out twice.
    for (const auto& [k, v] : r.headers) res.insert(k, v);
    // Beast picks the Connection header by the message's version, so res.version() has to be set
    // before fill().
    res.keep_alive(keep_alive);
  }

  // Writes the whole answer; a peer that takes no bytes for kWriteStall is dropped, however
  // long a large file takes on a slow but moving connection.
  template <class Body>
  static asio::awaitable<beast::error_code> write(beast::tcp_stream& stream,
                                                  bhttp::response<Body>& res) {
    bhttp::response_serializer<Body> sr{res};
    while (!sr.is_done()) {
      stream.expires_after(kWriteStall);
      auto [e, n] = co_await bhttp::async_write_some(stream, sr, use);
      if (e) co_return e;
    }
    co_return beast::error_code{};
  }

  asio::awaitable<std::uint64_t> respond(beast::tcp_stream& stream, Response& r, unsigned version,
                                         bool keep_alive, beast::error_code& ec) {
    // These answers fall through to the last branch, so a HEAD for a file reports the length from
    // its FileRange without opening it.
    bool no_body = r.head_only || r.status == 204 || r.status == 304;
    if (r.file && !no_body) {
      bhttp::response<FileRangeBody> res;
      res.version(version);
      // Opened before any header is sent, while the status can still become 404. The nested call
      // has no file set, so it goes one level deep.
      if (!res.body().open(r.file->path.c_str(), r.file->offset, r.file->length)) {
        Response missing;
        missing.status = 404;
        co_return co_await respond(stream, missing, version, keep_alive, ec);
      }
      fill(res, r, keep_alive);
      res.content_length(r.file->length);
      ec = co_await write(stream, res);
      co_return r.file->length;
    }
    if (r.page && !no_body) {
      // A kept page goes out from where it is kept: the answer holds it until written.
      bhttp::response<bhttp::span_body<const char>> res;
      res.version(version);
      fill(res, r, keep_alive);
      res.body() = {r.page->data(), r.page->size()};
      res.content_length(r.page->size());
      ec = co_await write(stream, res);
      co_return r.page->size();
    }
    bhttp::response<bhttp::string_body> res;
    res.version(version);
    fill(res, r, keep_alive);
    if (no_body) {
      // HEAD: the headers of the full answer; the serializer must not send a body.
      if (r.status != 204 && r.status != 304) res.content_length(r.body_size());
      bhttp::response_serializer<bhttp::string_body> sr{res};
      sr.split(true);
      stream.expires_after(kWriteStall);
      auto [e, n] = co_await bhttp::async_write_header(stream, sr, use);
      ec = e;
      co_return 0;
    }
    // Read before the move, which leaves r.body in an unspecified state.
    const std::uint64_t size = r.body.size();
    res.body() = std::move(r.body);
    res.content_length(size);
    ec = co_await write(stream, res);
    co_return size;
  }

  asio::awaitable<void> session(tcp::socket socket) {
    // Pairs with the ++connections in accept_loop and takes it back on each way out of the
    // coroutine.
    struct Count {
      std::atomic<int>& n;
      ~Count() { --n; }
    } count{connections};
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Asked before the socket moves into the stream, since the moved-from socket has no peer.
    std::string peer = socket.remote_endpoint(ignored).address().to_string();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    bool first = true;
    while (!stopping) {
      // Bytes may be left over from a client that sent its next request early; then there is
      // nothing to wait for. The first request skips the wait too, so a new connection has 10 s,
      // not 30 s, to send its head.
      if (!first && buffer.size() == 0) {
        // Idle between requests: wait for the next one's first bytes.
        stream.expires_after(kIdleTimeout);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kHeadLimit), use);
        if (ec) co_return;
        buffer.commit(n);
      }
      first = false;
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeadLimit);
      parser.body_limit(kBodyLimit);
      // One deadline covers both head and body: it is not set again before the body is read.
      stream.expires_after(kHeadTimeout);
      auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, use);
      // The peer left, fell silent or was cut off; the connection closes without an answer.
      if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
          ec == asio::error::eof || ec == asio::error::connection_reset ||
          ec == asio::error::operation_aborted)
        co_return;
      if (ec == bhttp::error::header_limit) {
        co_await refuse(stream, 431, "headers_too_large", "the request head is over 16 KiB");
        co_return;
      }
      // A Content-Length over the limit fails here, before the body is read. A chunked body shows
      // its size only while it arrives, so the read below checks again.
      if (ec == bhttp::error::body_limit) {
        co_await refuse(stream, 413, "payload_too_large", "the body is over 64 KiB");
        co_return;
      }
      if (ec) {
        co_await refuse(stream, 400, "bad_request", "malformed request");
        co_return;
      }
      const auto& head = parser.get();
      // Repeated names count each time; 100 fields pass and 101 are refused.
      if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > kMaxFields) {
        co_await refuse(stream, 431, "headers_too_large", "the request has over 100 header fields");
        co_return;
      }
      // A length and a chunked coding together can split one request into two on the way.
      if (head.count(bhttp::field::content_length) && head.count(bhttp::field::transfer_encoding)) {
        co_await refuse(stream, 400, "bad_request", "both Content-Length and Transfer-Encoding");
        co_return;
      }
      if (!parser.is_done()) {
        // curl waits a second for this before sending bodies over 1 KiB.
        if (beast::iequals(head[bhttp::field::expect], "100-continue")) {
          bhttp::response<bhttp::empty_body> go{bhttp::status::continue_, head.version()};
          auto [ec3, n3] = co_await bhttp::async_write(stream, go, use);
          if (ec3) co_return;
        }
        // Goes on with the same parser and buffer, which may already hold the start of the body.
        auto [ec2, n2] = co_await bhttp::async_read(stream, buffer, parser, use);
        if (ec2 == bhttp::error::body_limit) {
          co_await refuse(stream, 413, "payload_too_large", "the body is over 64 KiB");
          co_return;
        }
        if (ec2 == beast::error::timeout || ec2 == asio::error::eof) co_return;
        if (ec2) {
          co_await refuse(stream, 400, "bad_request", "malformed request");
          co_return;
        }
      }
      auto start = std::chrono::steady_clock::now();
      // Counted from here, so shutdown waits for requests that have fully arrived, not for ones
      // still being sent.
      ++in_flight;
      // release() moves the message out of the parser, so `head` must not be used below this.
      auto msg = parser.release();
      // Lives in this coroutine's frame, which stays suspended while a pool thread runs the
      // handler, so the lambda below can hold it by reference.
      Request req;
      req.method = std::string(msg.method_string());
      req.peer = peer;
      std::string target(msg.target());
      Response res;
      if (!split_target(target, req)) {
        res.status = 400;
        res.set("Content-Type", "application/json; charset=utf-8");
        res.set("Access-Control-Allow-Origin", "*");
        res.body = R"({"error":"bad_request","message":"malformed request target"})";
      } else {
        for (const auto& f : msg) {
          std::string name(f.name_string());
          // Request::header compares names exactly, so they are lowered here.
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          req.headers.emplace_back(std::move(name), std::string(f.value()));
        }
        req.body = std::move(msg.body());
        // Answers that may wait on the store, the mailer or an upstream run on the pool.
        if (blocking(req))
          res = co_await asio::co_spawn(
              pool, [this, &req]() -> asio::awaitable<Response> { co_return handler(req); },
              asio::use_awaitable);
        else
          res = handler(req);
      }
      // A request that finishes after the stop signal is answered with keep-alive off, which also
      // ends this loop.
      bool keep_alive = msg.keep_alive() && !stopping;
      beast::error_code wec;
      std::uint64_t bytes = co_await respond(stream, res, msg.version(), keep_alive, wec);
      --in_flight;
      // The path as sent: still percent-encoded, so no decoded line break can forge a log line.
      log(req.method, target.substr(0, target.find('?')), res.status, bytes, start);
      if (wec || !keep_alive) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> overloaded(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // This connection is not in the connections count, so it gets one short answer and ends.
    co_await refuse(stream, 503, "server_error", "too many connections");
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // The new socket is bound to the chosen context, where its session will run: with two
      // contexts, accepts go 0, 1, 0, 1. A failed accept uses up a turn as well.
      auto [ec, socket] =
          co_await acceptor.async_accept(ios[next_io++ % ios.size()]->get_executor(), use);
      if (ec) {
        if (stopping || ec == asio::error::operation_aborted) co_return;
        // Out of descriptors or a peer that left: keep serving the others, without spinning on
        // an error that repeats until a connection closes.
        asio::steady_timer pause(io, 50ms);
        co_await pause.async_wait(use);
        continue;
      }
      // Taken first, because the calls below move the socket away in the same expression that
      // needs its executor.
      auto ex = socket.get_executor();
      if (connections >= kMaxConnections) {
        asio::co_spawn(ex, overloaded(std::move(socket)), asio::detached);
        continue;
      }
      // Counted before the session starts, so the check above sees it at the next accept. Only
      // this loop adds to the count, so it cannot pass kMaxConnections.
      ++connections;
      asio::co_spawn(ex, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> stop_on_signal() {
    asio::signal_set signals(io, SIGTERM, SIGINT);
    co_await signals.async_wait(use);
    stopping = true;
    beast::error_code ignored;
    // Makes the pending accept fail with operation_aborted, which ends accept_loop.
    acceptor.close(ignored);
    asio::steady_timer timer(io);
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    // Requests end on several threads, so this polls every 20 ms instead of being woken; with
    // nothing in flight it goes straight on.
    while (in_flight > 0 && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(20ms);
      co_await timer.async_wait(use);
    }
    // Cuts off what is left, idle keep-alive connections included, and lets run() return.
    for (auto& c : ios) c->stop();
  }
};

Server::Server(ServerOptions options, Handler handler, std::function<bool(const Request&)> blocking)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler), std::move(blocking))) {}

// Waits for handlers still on the pool: they use Impl's handler, so Impl has to outlive them.
Server::~Server() { impl_->pool.join(); }

bool Server::listen(std::string& error) {
  // 1,024 connections plus files and the store need more descriptors than the usual soft limit.
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < 4096) {
    // The hard limit caps the raise: a soft 1024 with a hard 2048 becomes 2048. Failing to raise
    // it does not stop the server from listening.
    nofile.rlim_cur = std::min<rlim_t>(4096, nofile.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
  beast::error_code ec;
  tcp::resolver resolver(impl_->io);
  auto results = resolver.resolve(impl_->options.host, std::to_string(impl_->options.port), ec);
  if (ec || results.empty()) {
    error = fmt::format("cannot resolve {}: {}", impl_->options.host, ec.message());
    return false;
  }
  // Only the first address the host resolves to is tried.
  tcp::endpoint endpoint = results.begin()->endpoint();
  auto& a = impl_->acceptor;
  // Each call returns its error as the condition, so the chain stops at the first failure and ec
  // holds the reason. reuse_address has to be set before bind to have an effect on it.
  if (a.open(endpoint.protocol(), ec) || a.set_option(asio::socket_base::reuse_address(true), ec) ||
      a.bind(endpoint, ec) || a.listen(kBacklog, ec)) {
    error = fmt::format("cannot listen on {}:{}: {}", impl_->options.host, impl_->options.port,
                        ec.message());
    return false;
  }
  return true;
}

std::uint16_t Server::port() const {
  beast::error_code ec;
  // Asks the socket, not the options, so it gives the real port when options.port is 0. Without an
  // open acceptor the result is 0.
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::run() {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  asio::co_spawn(impl_->io, impl_->stop_on_signal(), asio::detached);
  std::vector<std::thread> threads;
  // Connections on the other contexts keep them busy; this guard keeps them alive while idle.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& c : impl_->ios) guards.push_back(asio::make_work_guard(*c));
  // Context 0 runs on the calling thread, so a single context starts no extra threads.
  for (std::size_t i = 1; i < impl_->ios.size(); ++i)
    threads.emplace_back([this, i] { impl_->ios[i]->run(); });
  // Returns once stop_on_signal has stopped the context; its guard keeps it from ending sooner.
  impl_->io.run();
  for (auto& c : impl_->ios) c->stop();
  // Destroying a thread that was not joined would terminate the program.
  for (auto& t : threads) t.join();
}

}  // namespace service::http
