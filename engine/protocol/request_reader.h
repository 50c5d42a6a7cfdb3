#pragma once
// What the engine makes of a client's byte stream: the chunks it reads go through the tail guard
// and the frame decoder, and each completed frame is recognised as a request, answered at once,
// or dropped in silence. The engine's client connection and proto-probe share this one reading.

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/protocol/ipc.h"
#include "engine/protocol/reply.h"
#include "engine/protocol/request.h"

namespace protocol {

// A frame that is neither a request nor carries a usable id: it gets no reply at all.
struct Silent {
  bool operator==(const Silent&) const = default;
};

// One frame as the engine answers it: a request to handle, the reply to a frame that is no
// request ("unrecognized request frame" with its id), or nothing.
using Incoming = std::variant<IdentifiedRequest, Reply, Silent>;

class RequestReader {
 public:
  // The frames that `chunk` (one read of at most ipc::kReadChunk bytes) completes, in order.
  // None when the chunk makes the unterminated tail longer than ipc::kMaxTail: the connection
  // then ends as if the client had closed it, and the chunk is not decoded.
  std::optional<std::vector<Incoming>> feed(std::string_view chunk);

 private:
  ipc::TailGuard guard_;
  ipc::FrameDecoder decoder_;
};

}  // namespace protocol
