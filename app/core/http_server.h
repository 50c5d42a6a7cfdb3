#pragma once
// One small HTTP/1.1 server for the loopback asset front end and the dev bridge: GET, HEAD and
// POST, keep-alive, heads of at most 16 KiB, bound to 127.0.0.1. A request whose Host is not
// "127.0.0.1:<port>" is refused before any handler sees it. Responses may be given later from any
// thread; a handler may instead keep the connection as an event stream.

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace app::http {

struct Request {
  std::string method;
  std::string path;   // the target before "?"
  std::string query;  // after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // Content-Length is added unless a header gives it
};

// An open event stream; `send` is safe from any thread and answers false once the peer is gone.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool send(std::string data) = 0;
  virtual bool open() const = 0;
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual const Request& request() const = 0;
  // Exactly one of the two, once, from any thread.
  virtual void respond(Response response) = 0;
  virtual std::shared_ptr<Stream> start_stream(
      std::vector<std::pair<std::string, std::string>> headers) = 0;
};

using Handler = std::function<void(std::shared_ptr<Exchange>)>;

class Server {
 public:
  // Binds 127.0.0.1:`port` (0: an ephemeral port); the error is the system's text.
  static Result<std::unique_ptr<Server>> start(asio::io_context& io, std::uint16_t port,
                                               Handler handler);
  virtual ~Server() = default;
  virtual std::uint16_t port() const = 0;
};

// "200 OK"-style reason phrases for the statuses the app sends.
std::string_view reason(int status);

}  // namespace app::http
