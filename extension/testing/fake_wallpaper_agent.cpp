/*
 * Drives the extension from the caller's side on the test's own thread. The constructor fills the
 * runtime with classes, starts the controller on the fakes and opens the connection. Afterwards
 * each request is wrapped as objects and sent by selector through call, and post runs the
 * controller's own notification handlers directly.
 */
#include "extension/testing/fake_wallpaper_agent.h"

#include "extension/platform/objc/ca_context.h"
#include "extension/platform/xpc/wire.h"
#include "extension/wek/wek.h"
#include "extension/xpc/extension_entry.h"

namespace ext::testing {

FakeWallpaperAgent::FakeWallpaperAgent(FakeEnv& fakes, Options options) {
  // Both registrations come before the start, and an option that leaves the context class out
  // makes later acquires answer with an error code.
  if (options.context_class)
    objc::register_ca_context(runtime, fakes.contexts, options.context_id_as_string);
  if (options.framework) corvane_wek_register(runtime);
  controller = start_extension(fakes.env(), runtime, options.framework);
  observers_ = controller->observers();
  accept_connection(connection, runtime, controller);
}

std::optional<xpc::CallReply> FakeWallpaperAgent::call(const std::string& selector,
                                                       std::vector<objc::Ref> args) {
  return connection.call(selector, std::move(args));
}

FakeWallpaperAgent::Acquired FakeWallpaperAgent::acquire(const std::string& id,
                                                         const json::Value& request) {
  const auto reply =
      call("acquireWithId:request:reply:", {wallpaper_id(id), request_object(request)});
  Acquired out;
  // A missing or oddly sized reply leaves both fields empty, so a test's check for a context id
  // fails.
  if (!reply || reply->values.size() != 2) return out;
  if (reply->values[0])
    if (const auto wire = reply->values[0]->wire_form())
      out.context_id = (*wire)["context_id"].get<std::uint32_t>();
  if (const auto* e = dynamic_cast<const objc::Error*>(reply->values[1].get())) out.error = e->code;
  return out;
}

void FakeWallpaperAgent::update(const std::string& id, const json::Value& request) {
  call("updateWithId:request:reply:", {wallpaper_id(id), request_object(request)});
}

void FakeWallpaperAgent::invalidate(const std::string& id) {
  call("invalidateWithId:reply:", {wallpaper_id(id)});
}

void FakeWallpaperAgent::post(const std::string& name) {
  // A name without a handler does nothing.
  if (const auto it = observers_.find(name); it != observers_.end()) it->second();
}

}  // namespace ext::testing
