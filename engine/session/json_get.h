#pragma once
// The session's one way to fetch a JSON document over HTTP, handed to it like the platform: the
// process start gives the real client, tests and the simulator a scripted one. A call blocks its
// thread until the answer or an error, so the session runs it through `run_blocking`.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace session {

struct JsonGetRequest {
  std::string url;
  std::vector<std::string> headers;  // whole header lines, none usually
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds read_timeout{30000};
};

class JsonGet {
 public:
  virtual ~JsonGet() = default;
  // The parsed body, or the error text a caller quotes ("server answered 500", "network error:
  // …", "protocol error: …").
  virtual Result<json::Value, std::string> get(const JsonGetRequest& request) = 0;
};

// A client for a session given none: every request fails with "network error: no HTTP client".
std::shared_ptr<JsonGet> no_json_get();

}  // namespace session
