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
#include <variant>

#include "engine/protocol/request_reader.h"

namespace {

void print_frame(const protocol::Incoming& frame, std::string& out) {
  if (const auto* request = std::get_if<protocol::IdentifiedRequest>(&frame)) {
    out += "request ";
    out += protocol::method_name(request->request);
    out += '\n';
  } else if (const auto* reply = std::get_if<Reply>(&frame)) {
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
  protocol::RequestReader reader;
  std::array<char, ipc::kReadChunk> buffer;
  std::string out;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "proto-probe: reading standard input failed: %s\n",
                   std::strerror(errno));
      return 1;
    }
    if (n == 0) return 0;
    const auto frames = reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!frames) {
      out += "closed\n";
      flush(out);
      return 0;
    }
    for (const auto& frame : *frames) print_frame(frame, out);
    flush(out);
  }
}
