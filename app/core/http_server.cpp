/*
 * Accepts loopback connections with asio, parses requests and hands them to one handler. A
 * connection reads a head, then the body, then calls the handler with an exchange; the next head
 * is read only after the answer, so requests on one connection are handled in order. Each socket
 * has its own strand, and output is posted there into one queue, which is why answers may come
 * from other threads. Pending callbacks keep a connection alive, but it only refers to the
 * server's handler, so the server must outlive its connections.
 */
#include "app/core/http_server.h"

#include <fmt/format.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <deque>

namespace app::http {

namespace {

// Also the capacity of the read buffer: when this much arrives without a blank line,
// async_read_until reports not_found and read_head answers 431.
constexpr std::size_t kMaxHead = 16 * 1024;
// Compared with the declared length before the body's memory is allocated.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

using asio::ip::tcp;

// Folds ASCII letters only and ignores the locale; other bytes must be equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Parses the head (request line and headers, without the blank line); false when malformed.
bool parse_head(std::string_view head, Request& req) {
  const auto eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  const auto sp1 = line.find(' ');
  // The target lies between the first and the last space. A line with a single space makes both
  // positions equal and is refused.
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1."))
    return false;
  req.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Only targets that begin with a slash pass; "*" and absolute URLs count as malformed.
  if (!target.starts_with("/")) return false;
  const auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
  while (!rest.empty()) {
    const auto e = rest.find("\r\n");
    const std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
    if (h.empty()) continue;
    const auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    req.headers.emplace_back(std::string(h.substr(0, colon)),
                             std::string(trim(h.substr(colon + 1))));
  }
  return true;
}

class Connection;

// Shares ownership of the connection, so the socket object lives as long as a handler holds the
// stream. The methods are defined further down because Connection is still incomplete here.
class ConnectionStream : public Stream {
 public:
  explicit ConnectionStream(std::shared_ptr<Connection> c) : conn_(std::move(c)) {}
  bool send(std::string data) override;
  bool open() const override;

 private:
  std::shared_ptr<Connection> conn_;
};

// One socket with its reading state and its output queue. queue_ and close_after_ are touched only
// on the socket's strand and need no lock; open_ is atomic because streams ask for it from other
// threads. Must be owned by a shared_ptr, as the first read already calls shared_from_this.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Handler& handler, std::uint16_t port)
      : socket_(std::move(socket)),
        handler_(handler),
        host_(fmt::format("127.0.0.1:{}", port)),
        buffer_(kMaxHead) {}

  void start() { read_head(); }

  void write(std::string data) {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), data = std::move(data)]() mutable {
                 self->queue_.push_back(std::move(data));
                 // A size of 1 means no write was running. Otherwise the callback in flush takes
                 // the new item in its turn; a second async_write at the same time could mix the
                 // bytes of both.
                 if (self->queue_.size() == 1) self->flush();
               });
  }
  bool open() const { return open_; }

  void respond(const Request& req, Response res) {
    // A missing Connection header keeps the connection open, as HTTP/1.1 does by default.
    const bool keep = !iequals(req.header("Connection").value_or(""), "close");
    bool has_length = false;
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason(res.status));
    for (const auto& [k, v] : res.headers) {
      // A handler may give the length itself, for instance to answer HEAD without producing the
      // body.
      if (iequals(k, "Content-Length")) has_length = true;
      out += fmt::format("{}: {}\r\n", k, v);
    }
    if (!has_length) out += fmt::format("Content-Length: {}\r\n", res.body.size());
    out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (req.method != "HEAD") out += res.body;
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), out = std::move(out), keep]() mutable {
                 self->close_after_ = !keep;
                 self->queue_.push_back(std::move(out));
                 if (self->queue_.size() == 1) self->flush();
                 // Reading on only after the answer is queued keeps pipelined requests in order.
                 // It need not wait for the write to finish, since the two directions are
                 // independent.
                 if (keep) self->read_head();
               });
  }

  // Sends neither a length nor chunks, so the end of the connection marks the end of the stream.
  // No further request is read from this connection.
  std::shared_ptr<Stream> stream(std::vector<std::pair<std::string, std::string>> headers) {
    std::string out = "HTTP/1.1 200 OK\r\n";
    for (const auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    write(std::move(out));
    return std::make_shared<ConnectionStream>(shared_from_this());
  }

 private:
  // done_ lets the first answer win, whichever thread gives it: a later respond is ignored and a
  // later start_stream returns null.
  class Ex : public Exchange {
   public:
    Ex(std::shared_ptr<Connection> c, Request r) : conn_(std::move(c)), req_(std::move(r)) {}
    const Request& request() const override { return req_; }
    void respond(Response response) override {
      if (!done_.exchange(true)) conn_->respond(req_, std::move(response));
    }
    std::shared_ptr<Stream> start_stream(
        std::vector<std::pair<std::string, std::string>> headers) override {
      if (done_.exchange(true)) return nullptr;
      return conn_->stream(std::move(headers));
    }
    ~Ex() override {
      // A handler that drops the exchange unanswered would leave the client waiting, so the last
      // reference sends a 500.
      if (!done_) conn_->respond(req_, {500, {}, {}});
    }

   private:
    std::shared_ptr<Connection> conn_;
    Request req_;
    std::atomic<bool> done_{false};
  };

  // Builds an empty request that carries "Connection: close", so that respond ends the connection
  // after the error. What follows a refused head may be its body and cannot be read as a new
  // request.
  void fail(int status) {
    Request req;
    req.headers.emplace_back("Connection", "close");
    respond(req, {status, {}, {}});
  }

  void read_head() {
    asio::async_read_until(
        socket_, buffer_, "\r\n\r\n",
        [self = shared_from_this()](asio::error_code ec, std::size_t n) {
          if (ec == asio::error::not_found) return self->fail(431);
          if (ec) return self->close();
          // n reaches through the blank line, so 4 bytes come off the end. The buffer may hold
          // more than n bytes, which belong to the body or the next request, and only n are
          // consumed.
          std::string head(asio::buffers_begin(self->buffer_.data()),
                           asio::buffers_begin(self->buffer_.data()) + static_cast<long>(n - 4));
          self->buffer_.consume(n);
          Request req;
          if (!parse_head(head, req)) return self->fail(400);
          // The match is exact, so a missing Host and "localhost" with the right port fail too.
          // This turns away a web page that reaches the port under another host name.
          if (req.header("Host") != self->host_) return self->fail(421);
          std::size_t length = 0;
          if (auto cl = req.header("Content-Length")) {
            try {
              length = std::stoull(*cl);
            } catch (...) {
              return self->fail(400);
            }
          }
          if (length > kMaxBody) return self->fail(413);
          self->read_body(std::move(req), length);
        });
  }

  void read_body(Request req, std::size_t length) {
    // The head's buffer may already hold part of the body; the rest is read directly.
    const std::size_t have = std::min(length, buffer_.size());
    // With a length of 10 and 4 bytes buffered, 4 are copied here and 6 are read in behind them.
    // Buffered bytes past the length stay for the next request.
    req.body.assign(asio::buffers_begin(buffer_.data()),
                    asio::buffers_begin(buffer_.data()) + static_cast<long>(have));
    buffer_.consume(have);
    if (have == length) return dispatch(std::move(req));
    // On the heap the body's address stays valid until the read completes.
    auto pending = std::make_shared<Request>(std::move(req));
    pending->body.resize(length);
    asio::async_read(socket_, asio::buffer(pending->body.data() + have, length - have),
                     [self = shared_from_this(), pending](asio::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->dispatch(std::move(*pending));
                     });
  }

  void dispatch(Request req) { handler_(std::make_shared<Ex>(shared_from_this(), std::move(req))); }

  // Needs a non-empty queue and no write in progress. The item stays at the front until the
  // callback, because asio only refers to its bytes.
  void flush() {
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](asio::error_code ec, std::size_t) {
                        self->queue_.pop_front();
                        if (ec) return self->close();
                        if (!self->queue_.empty()) return self->flush();
                        // Checked only once the queue is empty, so the last answer goes out whole
                        // before the connection closes.
                        if (self->close_after_) self->close();
                      });
  }

  // Can run more than once: closing cancels a pending read, whose callback then closes again.
  // Errors are ignored for that reason.
  void close() {
    open_ = false;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  const Handler& handler_;
  std::string host_;
  asio::streambuf buffer_;
  std::deque<std::string> queue_;
  std::atomic<bool> open_{true};
  bool close_after_ = false;
};

// Only queues the data, so a send to a vanished peer can still return true; later ones return
// false once a write has failed.
bool ConnectionStream::send(std::string data) {
  if (!conn_->open()) return false;
  conn_->write(std::move(data));
  return true;
}

bool ConnectionStream::open() const { return conn_->open(); }

class ServerImpl : public Server {
 public:
  ServerImpl(asio::io_context& io, tcp::acceptor acceptor, Handler handler)
      : io_(io),
        acceptor_(std::move(acceptor)),
        handler_(std::move(handler)),
        port_(acceptor_.local_endpoint().port()) {
    accept();
  }
  // The pending accept then ends with operation_aborted, and its callback returns without touching
  // this object, which is gone by then.
  ~ServerImpl() override {
    asio::error_code ignored;
    acceptor_.close(ignored);
  }
  std::uint16_t port() const override { return port_; }

 private:
  void accept() {
    // The new socket's callbacks run on a strand of its own, so they do not overlap even when
    // several threads run the io_context.
    acceptor_.async_accept(asio::make_strand(io_), [this](asio::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<Connection>(std::move(s), handler_, port_)->start();
      accept();
    });
  }
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Handler handler_;
  // Declared after acceptor_ because it is initialised from it. The bound endpoint gives the real
  // port even when 0 was asked for.
  std::uint16_t port_;
};

}  // namespace

// When a name is repeated, the first value wins.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

Result<std::unique_ptr<Server>> Server::start(asio::io_context& io, std::uint16_t port,
                                              Handler handler) {
  asio::error_code ec;
  tcp::acceptor acceptor(io);
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(ep.protocol(), ec);
  // Lets the port be bound again while connections of an earlier run linger in TIME_WAIT. Each
  // step runs only if the ones before succeeded, so ec keeps the first error.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Err(ec.message());
  return std::unique_ptr<Server>(new ServerImpl(io, std::move(acceptor), std::move(handler)));
}

}  // namespace app::http
