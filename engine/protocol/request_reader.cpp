#include "engine/protocol/request_reader.h"

namespace protocol {
namespace {

Incoming recognise(const json::Value& frame) {
  if (auto request = read_request(frame)) return std::move(*request);
  // Why the frame failed is never told: the client learns only "unrecognized request frame".
  if (auto reply = session::undecodable_frame_error(frame)) return std::move(*reply);
  return Silent{};
}

}  // namespace

std::optional<std::vector<Incoming>> RequestReader::feed(std::string_view chunk) {
  if (!guard_.admit(chunk)) return std::nullopt;
  std::vector<Incoming> incoming;
  for (const json::Value& frame : decoder_.feed(chunk)) incoming.push_back(recognise(frame));
  return incoming;
}

}  // namespace protocol
