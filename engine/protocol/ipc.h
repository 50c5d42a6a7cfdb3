#pragma once
// The receiving half of the control protocol's line framing: every request is one line of JSON
// ended by a newline byte (0x0A).
//
// A connection task owns one `FrameDecoder` and one `TailGuard`, reads at most `kReadChunk` bytes
// at a time, asks the guard about each chunk before feeding it, and handles every value that
// `feed` returns before it reads again.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace ipc {

// The most bytes a connection reads from its socket at once.
inline constexpr std::size_t kReadChunk = 8192;
// The longest unterminated tail a connection keeps between reads.
inline constexpr std::size_t kMaxTail = 1'048'576;

class FrameDecoder {
 public:
  // Appends `bytes` and returns the JSON values of the lines they complete, in line order. Each
  // line is decoded lossily (invalid UTF-8 becomes U+FFFD), trimmed of trailing Unicode white
  // space and read as exactly one JSON value, a repeated key keeping its last value. A line that
  // does not read is dropped without a trace. Bytes after the last newline wait for the next call.
  std::vector<json::Value> feed(std::string_view bytes);

 private:
  std::string buffer_;  // never holds a newline between calls
};

// Tracks the length of the unterminated tail of a connection's stream, so that a client that never
// sends a newline cannot make the decoder grow without bound.
class TailGuard {
 public:
  // Counts the chunk and says whether it may be fed. False means the tail would exceed
  // `kMaxTail`: the connection ends as if the client had closed it, and the chunk is not fed.
  bool admit(std::string_view chunk);

 private:
  std::size_t tail_ = 0;
};

}  // namespace ipc
