#pragma once
// Request dispatch: one parsed request of the control protocol in, its reply line out. The request
// runs as one locked section with one time sample; the events it produced are broadcast, in order,
// at the end of the section (a connection holds events back until its replies are written, so on
// the requesting connection the reply comes first). The line is written inside the section: a large
// result (the state snapshot) is built, written and dropped by the thread that owns the state,
// instead of travelling to the connection's thread as a tree of nodes to write and free there.
// `apply_url`, `download_cancel` and `download_now` lock for themselves instead: they wake the
// download workers and publish the queue outside their change.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "engine/protocol/request.h"
#include "engine/session/session.h"

namespace session {

asio::awaitable<std::string> dispatch(Session& session, std::uint64_t id,
                                      protocol::Request request);

}  // namespace session
