// proto-probe: reads standard input the way the engine reads a client connection (at most 8192
// bytes per read, the unterminated-tail guard, the frame decoder) and prints one line per frame:
//
//   request <method>     the frame is a request for that method
//   {"id":N,...}         the reply the engine sends to a frame that is not a request
//   none                 the frame gets no reply
//   closed               the tail guard ended the connection (nothing more is read)
//
// At end of input an unterminated tail is discarded, as the engine does. Exit status 0, or 1 on a
// read error.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/protocol/ipc.h"
#include "engine/protocol/reply.h"
#include "engine/protocol/request.h"

namespace {

void print_frame(const json::Value& frame, std::string& out) {
  if (const auto request = protocol::read_request(frame)) {
    out += "request ";
    out += protocol::method_name(request->request);
    out += '\n';
  } else if (const auto reply = session::undecodable_frame_error(frame)) {
    protocol::write_reply(out, *reply);
  } else {
    out += "none\n";
  }
}

void flush(std::string& out) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  out.clear();
}

}  // namespace

int main() {
  ipc::FrameDecoder decoder;
  ipc::TailGuard guard;
  std::array<char, ipc::kReadChunk> buffer;
  std::string out;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "proto-probe: reading standard input failed: %s\n", std::strerror(errno));
      return 1;
    }
    if (n == 0) return 0;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (!guard.admit(chunk)) {
      out += "closed\n";
      flush(out);
      return 0;
    }
    for (const auto& frame : decoder.feed(chunk)) print_frame(frame, out);
    flush(out);
  }
}
