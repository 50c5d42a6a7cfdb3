#pragma once
// The relay between the page and the engine socket: one connection at a time, lines written as
// given plus "\n", and every read handed back as an "ipc-data" event (decoded by `Utf8Chunker`),
// then one "ipc-closed" when the engine ends the stream. No framing, no parsing.

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace app {

class Relay {
 public:
  using Emit = std::function<void(std::string_view event, const json::Ordered& payload)>;

  // `engine_socket` is the only path `connect` accepts.
  Relay(asio::io_context& io, Emit emit, std::string engine_socket);
  ~Relay();

  // Blocking; run them off the main thread.
  Result<void> connect(const std::string& path);
  Result<void> send(const std::string& line);
  // Ends the connection without "ipc-closed"; nothing without one.
  void disconnect();

 private:
  struct Writer;
  struct Reader;
  void start_read(std::shared_ptr<Reader> reader);

  asio::io_context& io_;
  Emit emit_;
  std::string engine_socket_;
  std::mutex slot_mu_;  // held only to take or store the slot, never during I/O
  std::shared_ptr<Writer> writer_;
  std::shared_ptr<Reader> reader_;
};

}  // namespace app
