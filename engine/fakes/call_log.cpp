/*
 * Keeps an ordered list of calls behind one mutex; readers get copies, so a caller can go on with
 * the result while other threads record.
 */
#include "engine/fakes/call_log.h"

#include <fmt/format.h>

#include "common/json/writer.h"

namespace fakes {

void CallLog::record(std::string_view call, json::Ordered args) {
  json::Ordered entry = json::Ordered::object();
  entry["call"] = std::string(call);
  entry["args"] = std::move(args);
  // The entry is built before the lock is taken, so the lock covers just the append.
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<json::Ordered> CallLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.at("call").get_ref<const std::string&>());
  return out;
}

Result<std::string> CallLog::to_json_lines() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto line = json::write_compact(entries_[i]);
    // One bad entry fails the whole dump, and the lines already written are dropped; the index
    // counts from 0.
    if (!line) return Err(fmt::format("call log entry {}: {}", i, line.error()));
    out += *line;
    out += '\n';
  }
  return out;
}

void CallLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace fakes
