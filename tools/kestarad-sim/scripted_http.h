#pragma once
// The simulator's JSON GET: answers scripted by the test, first in first used, each given as the
// real client gives it (a status and a body, or an error text), with every request recorded.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/json_get.h"

namespace sim {

class ScriptedHttp final : public session::JsonGet {
 public:
  // One answer as the server sends it: a status other than 200 or 206, a body over 65,536 bytes
  // or one that does not parse become the client's error texts.
  void queue_answer(unsigned status, std::string body);
  // One failure with this text.
  void queue_failure(std::string text);
  // Each later request holds its thread this long first.
  void set_delay(std::chrono::milliseconds delay);
  // One compact JSON line per request so far.
  std::vector<std::string> requests() const;

  Result<json::Value, std::string> get(const session::JsonGetRequest& request) override;

 private:
  mutable std::mutex mutex_;
  std::deque<Result<json::Value, std::string>> answers_;
  std::vector<std::string> requests_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace sim
