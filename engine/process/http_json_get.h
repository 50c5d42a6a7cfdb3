#pragma once
// The engine's JSON GET for the session (the weather lookups): one request through the download
// module's HTTP client, run to its end on the calling thread, which is one of the session's
// blocking threads.

#include "engine/session/json_get.h"

namespace process {

class HttpJsonGet final : public session::JsonGet {
 public:
  Result<json::Value, std::string> get(const session::JsonGetRequest& request) override;
};

}  // namespace process
