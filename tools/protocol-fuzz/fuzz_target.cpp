// One input is one client stream. It is fed to a frame decoder in chunks whose sizes come from the
// stream's own bytes, and every frame goes through the request parser and the undecodable-frame
// rule, as on a connection. Fed whole, the same stream must yield the same frames.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/ipc.h"
#include "engine/protocol/reply.h"
#include "engine/protocol/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);

  ipc::FrameDecoder whole;
  const std::vector<json::Value> expected = whole.feed(stream);

  ipc::FrameDecoder decoder;
  ipc::TailGuard guard;
  std::vector<json::Value> frames;
  for (std::size_t at = 0; at < size;) {
    const std::size_t step = 1 + data[at] % 16;
    const std::string_view chunk = stream.substr(at, step);
    at += chunk.size();
    if (!guard.admit(chunk)) __builtin_trap();  // inputs are far below the limit
    for (auto& frame : decoder.feed(chunk)) frames.push_back(std::move(frame));
  }
  if (frames != expected) __builtin_trap();

  std::string out;
  for (const auto& frame : frames) {
    if (const auto request = protocol::read_request(frame))
      out += protocol::method_name(request->request);
    else if (const auto reply = session::undecodable_frame_error(frame))
      protocol::write_reply(out, *reply);
  }
  return 0;
}
