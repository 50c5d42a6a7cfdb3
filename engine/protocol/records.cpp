/*
 * Converts the control socket's records between C++ and JSON. Reading goes through json::decode,
 * which runs a throwing reader and hands back a Result. Writing builds json::Ordered objects,
 * whose members keep the order in which they are assigned, and json::sorted turns such an object
 * into the key-sorted json::Value used where a plain value is wanted.
 */
#include "engine/protocol/records.h"

#include "common/json/record.h"

namespace {

template <class T>
json::Ordered or_null(const std::optional<T>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

}  // namespace

ApplyUrlParams read_apply_url_params(const json::Value& v) {
  const json::Fields f(v, "struct ApplyUrlParams", {"url", "kind", "screens", "label", "apply"});
  // Braced initializers run left to right, so `url` is checked before `kind`, and the values must
  // stay in the field order of ApplyUrlParams.
  return {f.required("url", json::string), f.required("kind", read_media_kind),
          f.optional("screens", read_screen_ids, std::vector<ScreenId>{}),
          f.nullable("label", json::string), f.nullable("apply", json::boolean)};
}

Result<ApplyUrlParams> ApplyUrlParams::from_value(const json::Value& v) {
  return json::decode(v, read_apply_url_params);
}

json::Value to_value(DownloadStatus s) { return std::string(to_string(s)); }

PlaybackStatus PlaybackStatus::from_reasons(const PauseReasons& active) {
  if (active.empty()) return {Active{}};
  return {Paused{active}};
}

json::Ordered PlaybackStatus::to_json() const {
  const auto* paused = std::get_if<Paused>(&variant);
  if (paused == nullptr) return "Active";
  json::Ordered reasons = json::Ordered::array();
  for (const PauseReason r : paused->reasons) reasons.push_back(std::string(to_string(r)));
  json::Ordered out = json::Ordered::object();
  // Indexing a missing key creates it, so this one line builds both levels: a single reason r
  // gives {"Paused":{"reasons":["r"]}}.
  out["Paused"]["reasons"] = std::move(reasons);
  return out;
}

json::Value PlaybackStatus::to_value() const { return json::sorted(to_json()); }

namespace protocol {

json::Ordered download_entry_to_json(const DownloadJob& job) {
  json::Ordered screens = json::Ordered::array();
  for (const ScreenId& s : job.screens) screens.push_back(s);
  json::Ordered out = json::Ordered::object();
  // The order of these assignments is the member order clients see in events, so moving a line
  // changes the output.
  out["id"] = job.id;
  out["url"] = job.url;
  out["label"] = or_null(job.label);
  out["kind"] = std::string(to_string(job.kind));
  out["status"] = std::string(to_string(job.status));
  out["downloaded_bytes"] = job.downloaded_bytes;
  out["total_bytes"] = or_null(job.total_bytes);
  out["attempts"] = job.attempts;
  out["error"] = or_null(job.error);
  out["screens"] = std::move(screens);
  out["apply"] = job.apply;
  out["path"] = job.path;
  return out;
}

json::Value downloads_to_value(const std::vector<DownloadJob>& jobs) {
  json::Value out = json::Value::array();
  // Sorting happens here, per entry, because the event form needs the same entry unsorted.
  for (const DownloadJob& job : jobs) out.push_back(json::sorted(download_entry_to_json(job)));
  return out;
}

}  // namespace protocol
