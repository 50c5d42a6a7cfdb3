/*
 * A client that reads nothing from the request and fails at once, shared by every caller as one
 * stateless instance.
 */
#include "engine/session/json_get.h"

namespace session {
namespace {

class NoJsonGet final : public JsonGet {
 public:
  Result<json::Value, std::string> get(const JsonGetRequest&) override {
    return Err(std::string("network error: no HTTP client"));
  }
};

}  // namespace

std::shared_ptr<JsonGet> no_json_get() {
  static const auto none = std::make_shared<NoJsonGet>();
  return none;
}

}  // namespace session
