#pragma once
// Request dispatch: one parsed request of the control protocol in, its reply out. The request runs
// as one locked section with one time sample; the events it produced are broadcast, in order,
// after the section and before the reply is handed back, so that on the requesting connection
// the reply is written before them.

#include <asio/awaitable.hpp>
#include <cstdint>

#include "engine/protocol/reply.h"
#include "engine/protocol/request.h"
#include "engine/session/session.h"

namespace session {

asio::awaitable<Reply> dispatch(Session& session, std::uint64_t id, protocol::Request request);

}  // namespace session
