/*
 * Turns replies and events into text lines appended to a caller's string. A reply's result passes
 * through write_value, which falls back to a repaired copy when the value cannot be written as it
 * is, and is then spliced into a hand-formatted envelope. An event is built as an ordered object,
 * its payload picked by overload on the event's type, and is written whole or not at all.
 */
#include "engine/protocol/reply.h"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "common/json/writer.h"
#include "common/text/utf8.h"

Reply Reply::success(std::uint64_t id, json::Value result) {
  return {id, Success{std::move(result)}};
}

Reply Reply::failure(std::uint64_t id, std::string error) {
  return {id, Failure{std::move(error)}};
}

namespace {

// `v` with every string and key made valid UTF-8 and anything without a JSON form made null.
json::Value repaired(const json::Value& v) {
  // Recurses through containers and builds a new value, leaving the caller's untouched.
  switch (v.type()) {
    case json::Value::value_t::string:
      return text::decode_lossy(v.get_ref<const std::string&>());
    case json::Value::value_t::array: {
      json::Value out = json::Value::array();
      for (const auto& e : v) out.push_back(repaired(e));
      return out;
    }
    case json::Value::value_t::object: {
      json::Value out = json::Value::object();
      // Distinct keys can meet after repair: the keys "\xFE" and "\xFF" both become U+FFFD, and
      // the assignment for "\xFF", visited second, overwrites the first.
      for (const auto& [k, e] : v.items()) out[text::decode_lossy(k)] = repaired(e);
      return out;
    }
    case json::Value::value_t::binary:
    case json::Value::value_t::discarded:
      return nullptr;
    // Numbers, booleans and null hold no text, so they are copied as they are.
    default:
      return v;
  }
}

// A payload need not be an object: with playback running this is a bare string, giving
// "params":{"StateChanged":"Active"}.
json::Ordered payload(const Event::StateChanged& e) { return e.status.to_json(); }

json::Ordered payload(const Event::WallpaperApplied& e) {
  json::Ordered out = json::Ordered::object();
  out["item"] = e.item.to_json();
  return out;
}

json::Ordered payload(const Event::Error& e) {
  json::Ordered out = json::Ordered::object();
  out["message"] = e.message;
  out["recoverable"] = e.recoverable;
  return out;
}

json::Ordered payload(const Event::DownloadsChanged& e) {
  json::Ordered entries = json::Ordered::array();
  for (const DownloadJob& job : e.entries) entries.push_back(protocol::download_entry_to_json(job));
  json::Ordered out = json::Ordered::object();
  out["entries"] = std::move(entries);
  return out;
}

json::Ordered timer_payload(const TimerSnapshot& timer) {
  json::Ordered out = json::Ordered::object();
  out["timer"] = timer.to_json();
  return out;
}

json::Ordered payload(const Event::TimerStarted& e) { return timer_payload(e.timer); }
json::Ordered payload(const Event::TimerPhaseChanged& e) { return timer_payload(e.timer); }

json::Ordered payload(const Event::TimerFinished& e) {
  json::Ordered out = json::Ordered::object();
  out["phase"] = std::string(to_string(e.phase));
  out["timer"] = e.timer.to_json();
  return out;
}

json::Ordered payload(const Event::TimerStopped& e) {
  json::Ordered out = json::Ordered::object();
  out["mode"] = std::string(to_string(e.mode));
  out["focus_completed"] = e.focus_completed;
  return out;
}

}  // namespace

namespace protocol {

void write_value(std::string& out, const json::Value& value) {
  // The unrepaired value is tried first, so the recursive copy is made only after a failed write.
  Result<std::string> written = json::write_compact(value);
  if (!written) written = json::write_compact(repaired(value));
  // A repaired value always writes; "null" only keeps the line well-formed regardless.
  out += written ? *written : std::string("null");
}

void write_success(std::string& out, std::uint64_t id, std::string_view result) {
  // `result` is inserted verbatim, so it must already be complete JSON without a line break.
  // Doubled braces stand for single ones: id 7 with result null gives
  // {"id":7,"ok":true,"result":null}.
  fmt::format_to(std::back_inserter(out), R"({{"id":{},"ok":true,"result":{}}})", id, result);
  out += '\n';
}

void write_reply(std::string& out, const Reply& reply) {
  if (const auto* success = std::get_if<Reply::Success>(&reply.outcome)) {
    std::string result;
    write_value(result, success->result);
    write_success(out, reply.id, result);
    return;
  }
  // The opening is formatted without its closing brace, because the error text must first be
  // repaired and then quoted; the brace and newline follow.
  fmt::format_to(std::back_inserter(out), R"({{"id":{},"ok":false,"error":)", reply.id);
  json::append_quoted(out, text::decode_lossy(std::get<Reply::Failure>(reply.outcome).error));
  out += "}\n";
}

bool write_event(std::string& out, const Event& event) {
  json::Ordered line = json::Ordered::object();
  line["method"] = "event";
  // Overload resolution picks `payload` for the held alternative, so a new event type needs its
  // own overload or this does not compile.
  std::visit(
      [&](const auto& e) {
        json::Ordered params = json::Ordered::object();
        params[std::string(e.kName)] = payload(e);
        line["params"] = std::move(params);
      },
      event.variant);
  // The line is written to a separate string first, which is what leaves `out` unchanged on
  // failure.
  const Result<std::string> written = json::write_compact(line);
  if (!written) return false;
  out += *written;
  out += '\n';
  return true;
}

}  // namespace protocol
