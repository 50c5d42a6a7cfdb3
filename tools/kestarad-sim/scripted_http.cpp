/*
 * Plays the server's part of a JSON GET from a queue that the test fills beforehand. Each answer
 * is turned into its final value or error text when it is queued, so a request only records
 * itself, sleeps and takes the front entry. One mutex guards the queue, the request log and the
 * delay.
 */
#include "scripted_http.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace sim {
namespace {

constexpr std::size_t kMaxBody = 65536;

Result<json::Value, std::string> as_client_answers(unsigned status, const std::string& body) {
  if (status != 200 && status != 206) return Err(fmt::format("server answered {}", status));
  if (body.size() > kMaxBody) return Err(std::string("protocol error: json body too large"));
  auto value = json::parse(body, json::Duplicates::LastWins);
  if (!value)
    return Err(fmt::format("protocol error: invalid json body: {}", value.error().message()));
  return std::move(*value);
}

}  // namespace

void ScriptedHttp::queue_answer(unsigned status, std::string body) {
  std::lock_guard lock(mutex_);
  answers_.push_back(as_client_answers(status, body));
}

void ScriptedHttp::queue_failure(std::string text) {
  std::lock_guard lock(mutex_);
  answers_.push_back(Err(std::move(text)));
}

void ScriptedHttp::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::vector<std::string> ScriptedHttp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Result<json::Value, std::string> ScriptedHttp::get(const session::JsonGetRequest& request) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    json::Ordered line = json::Ordered::object();
    line["url"] = request.url;
    line["headers"] = request.headers;
    line["connect_timeout_ms"] = request.connect_timeout.count();
    line["read_timeout_ms"] = request.read_timeout.count();
    auto text = json::write_compact(line);
    // A request that cannot be written still leaves an empty entry, so the log keeps one per
    // request.
    requests_.push_back(text ? *text : std::string());
    delay = delay_;
  }
  // Sleeps without the lock, so other threads can queue or read meanwhile; an answer queued during
  // the delay can still serve this request.
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return Err(std::string("network error: no answer scripted"));
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace sim
