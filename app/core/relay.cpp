/*
 * Carries bytes between the page and one engine socket. A connection is split into a writer and a
 * reader, each owning its own descriptor for the same socket; sends block on the caller's thread,
 * while reads run on an asio strand and re-arm themselves after each chunk. The slot mutex guards
 * which pair is current, and shared ownership lets a send that is under way finish after the pair
 * has been replaced.
 */
#include "app/core/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cerrno>

#include "app/core/gate.h"
#include "app/core/ui_log.h"
#include "app/core/utf8_chunker.h"

namespace app {

// The writing side: one line with its newline at a time; closed when the last send lets go.
struct Relay::Writer {
  int fd;
  std::mutex mu;
  explicit Writer(int f) : fd(f) {}
  // The reader holds a duplicate descriptor, so close alone might not end the stream; shutdown
  // acts on the shared socket and tells the engine that no more will come.
  ~Writer() {
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  // send may take only part of the data, so the rest is retried until nothing is left.
  // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. On false, errno
  // holds the cause.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The reader's runtime made the shared socket non-blocking: wait until it can take more.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      if (n < 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

// The reading side, owned by its read loop; `stop` silences it for good.
struct Relay::Reader {
  asio::strand<asio::io_context::executor_type> strand;
  asio::local::stream_protocol::socket socket;
  std::array<char, 8192> buffer{};
  Utf8Chunker chunker;
  // Set from the thread that disconnects and read on the strand, hence atomic.
  std::atomic<bool> stopped{false};
  Reader(asio::io_context& io, int fd)
      : strand(asio::make_strand(io)), socket(strand, asio::local::stream_protocol(), fd) {}
};

namespace {

template <class R>
void stop_reader(std::shared_ptr<R> reader) {
  // The flag goes up first, so a read handler that starts before the posted close emits nothing.
  // The close itself runs on the strand, because the socket must not be used from two threads at
  // once.
  reader->stopped = true;
  asio::post(reader->strand, [reader] {
    asio::error_code ignored;
    reader->socket.close(ignored);
  });
}

}  // namespace

Relay::Relay(asio::io_context& io, Emit emit, std::string engine_socket)
    : io_(io), emit_(std::move(emit)), engine_socket_(std::move(engine_socket)) {}

Relay::~Relay() { disconnect(); }

void Relay::start_read(std::shared_ptr<Reader> reader) {
  auto* r = reader.get();
  r->socket.async_read_some(asio::buffer(r->buffer), [this, reader = std::move(reader)](
                                                         asio::error_code ec, std::size_t n) {
    if (reader->stopped) return;
    if (ec || n == 0) {
      // No new read is started after this, so a connection reports its end at most once.
      emit_("ipc-closed", nullptr);
      return;
    }
    std::string text = reader->chunker.feed(std::string_view(reader->buffer.data(), n));
    // An empty result sends no event, but reading goes on.
    if (!text.empty()) emit_("ipc-data", std::move(text));
    start_read(reader);
  });
}

Result<void> Relay::connect(const std::string& path) {
  // The current connection ends before the checks, so a refused path also leaves the relay
  // disconnected.
  disconnect();
  if (path.find('\0') != std::string::npos)
    return Err("paths must not contain interior null bytes");
  if (path.size() > 103) return Err("path must be shorter than SUN_LEN");
  if (path != engine_socket_) return Err("ipc: only the engine socket can be connected");
  const int fd = connect_unix(path);
  if (fd < 0) return Err(system_error_text(errno));
  // With a duplicate, the writer and the reader can each close their own descriptor without
  // closing the other's.
  const int read_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (read_fd < 0) {
    const int e = errno;
    ::close(fd);
    return Err(system_error_text(e));
  }
  auto writer = std::make_shared<Writer>(fd);
  auto reader = std::make_shared<Reader>(io_, read_fd);
  std::shared_ptr<Reader> old_reader;
  std::shared_ptr<Writer> old_writer;
  {
    std::lock_guard lock(slot_mu_);
    // Another `connect` may have filled the slot since the disconnect above, so whatever is found
    // there is taken out and stopped.
    old_reader = std::exchange(reader_, reader);
    old_writer = std::exchange(writer_, writer);
  }
  if (old_reader) stop_reader(old_reader);
  asio::post(reader->strand, [this, reader] { start_read(reader); });
  return {};
}

Result<void> Relay::send(const std::string& line) {
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(slot_mu_);
    // Taking a reference and releasing the slot lock means a slow send does not hold up
    // `disconnect`.
    writer = writer_;
  }
  if (!writer) return Err("ipc: not connected");
  // Held across both writes, so lines from concurrent senders cannot land between a line and its
  // newline.
  std::lock_guard lock(writer->mu);
  if (!writer->write(line) || !writer->write("\n")) return Err(system_error_text(errno));
  return {};
}

void Relay::disconnect() {
  std::shared_ptr<Reader> reader;
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(slot_mu_);
    // Moving out empties the slot, so later sends answer "ipc: not connected".
    reader = std::move(reader_);
    writer = std::move(writer_);
  }
  if (reader) stop_reader(reader);
}

}  // namespace app
