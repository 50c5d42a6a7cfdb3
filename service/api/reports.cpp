// Health, crash reports and app updates.

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "service/api/reply.h"
#include "service/api/routes.h"
#include "service/crypto/release.h"
#include "service/seed/seeding.h"
#include "service/version.h"

namespace service::api {

namespace {

constexpr std::int64_t kKeepCrashes = 90 * 24 * kHour;
constexpr std::int64_t kCrashesPerClientPerHour = 10;
constexpr std::size_t kMaxFrames = 512;
constexpr std::size_t kMaxBody = 64 * 1024;

// The report as the app sends it: these six fields and nothing else.
bool valid_report(const json::Value& v) {
  // With exactly six members, finding the five strings and `stack` below proves that there is no
  // other key.
  if (!v.is_object() || v.size() != 6) return false;
  for (const char* k : {"process", "app_version", "os", "captured_at", "exception"}) {
    auto it = v.find(k);
    if (it == v.end() || !it->is_string()) return false;
  }
  auto stack = v.find("stack");
  if (stack == v.end() || !stack->is_array() || stack->size() > kMaxFrames) return false;
  // An empty stack passes, since all_of is true for an empty range.
  return std::all_of(stack->begin(), stack->end(),
                     [](const json::Value& f) { return f.is_string(); });
}

}  // namespace

http::Response healthz(Context& ctx, const http::Request&) {
  json::Value body{
      {"service", "corvane-service"}, {"version", kVersion}, {"store", ctx.store.kind()}};
  // A first start makes the seed media while it answers; the catalog is whole once "done".
  seed::Seeding::Progress seed{};
  // Without a seeding object the counts stay as initialised and "done" is true, so a client does
  // not wait for anything.
  if (ctx.seeding) seed = ctx.seeding->progress();
  body["seed"] = {{"made", seed.made}, {"total", seed.total}, {"done", !ctx.seeding || seed.done}};
  return json_value(200, body);
}

// The size is tested before parsing, and the rate counter is touched only after the report proves
// well formed, so a malformed one does not use up the client's hourly count.
http::Response crash(Context& ctx, const http::Request& req) {
  if (req.body.size() > kMaxBody)
    return error(413, "payload_too_large", "the report is over 64 KiB");
  auto doc = json::parse(req.body, json::Duplicates::Reject);
  if (!doc || !valid_report(*doc)) return error(400, "bad_request", "not a crash report");
  std::int64_t now = ctx.now_ms();
  auto hit = ctx.store.hit("crash/client/" + req.peer, kHour, now);
  if (hit.count > kCrashesPerClientPerHour) {
    auto r = error(429, "rate_limited", "too many reports, try again later");
    // Rounds up to whole seconds so that the client does not come back too early: 1500 ms left
    // gives (1500 + 999) / 1000 = 2. The max keeps the answer at 1 or more when the window is just
    // ending.
    r.set("Retry-After",
          std::to_string(std::max<std::int64_t>(1, (hit.window_end_ms - now + 999) / 1000)));
    return r;
  }
  // What is stored is the parsed document written out again, not the bytes received. The last
  // argument is the moment 90 days before now.
  ctx.store.add_crash(*json::write_compact(*doc), now, now - kKeepCrashes);
  return no_content();
}

// Answers 204 both when no update key is configured and when served_manifest offers nothing, so
// neither case looks like an error to the client.
http::Response update_manifest(Context& ctx, const http::Request&) {
  if (!ctx.config.update_key) return no_content();
  auto manifest = release::served_manifest(ctx.config.data_dir, *ctx.config.update_key,
                                           ctx.config.public_origin);
  if (!manifest) return no_content();
  return json_text(200, *manifest);
}

http::Response update_file(Context& ctx, const http::Request& req) {
  constexpr std::string_view kPrefix = "/v1/updates/files/";
  // The route table sends only paths longer than this same prefix here, so substr cannot start
  // past the end. Change the two strings together.
  std::string name = req.path.substr(kPrefix.size());
  // This must come before the joins below: it refuses slashes and a leading dot, which keeps the
  // path inside the files folder.
  if (!valid_file_name(name)) return error(404, "not_found", "no such file");
  return serve_file(
      req, paths::join(paths::join(paths::join(ctx.config.data_dir, "updates"), "files"), name));
}

}  // namespace service::api
