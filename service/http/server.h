#pragma once
// The HTTP/1.1 server: keep-alive, request limits, handlers run on a worker pool, graceful stop on
// SIGTERM and SIGINT, one access-log line per request on stderr.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/http/message.h"

namespace service::http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;  // 0 picks a free port
  int io_threads = 2;
  int pool_threads = 4;
};

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;
  // Requests `blocking` says may wait (store writes, mail, upstream fetches, ffmpeg) are handled on
  // the worker pool; the rest answer from memory on the I/O thread.
  Server(ServerOptions options, Handler handler, std::function<bool(const Request&)> blocking);
  ~Server();

  // Binds and listens; false with the reason.
  bool listen(std::string& error);
  std::uint16_t port() const;
  // Serves until SIGTERM or SIGINT, then finishes the requests in flight (5 s at most).
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace service::http
