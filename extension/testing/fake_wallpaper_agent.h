#pragma once
// The wallpaper agent in process: it starts the extension on the fakes (framework stand-in,
// "CAContext", controller), connects through the in-process transport and makes the agent's calls
// and the system's notifications.

#include <memory>
#include <optional>
#include <string>

#include "common/json/value.h"
#include "extension/controller/wallpaper_controller.h"
#include "extension/platform/objc/runtime.h"
#include "extension/platform/xpc/connection.h"
#include "extension/platform/xpc/wire.h"
#include "extension/testing/fixtures.h"

namespace ext::testing {

using xpc::request_object;
using xpc::wallpaper_id;

class FakeWallpaperAgent {
 public:
  struct Options {
    bool framework = true;
    bool context_class = true;
    bool context_id_as_string = false;
  };
  explicit FakeWallpaperAgent(FakeEnv& fakes) : FakeWallpaperAgent(fakes, Options{}) {}
  FakeWallpaperAgent(FakeEnv& fakes, Options options);

  std::optional<xpc::CallReply> call(const std::string& selector, std::vector<objc::Ref> args);
  // The context id of the reply, or the error code.
  struct Acquired {
    std::optional<std::uint32_t> context_id;
    std::optional<std::int64_t> error;
  };
  Acquired acquire(const std::string& id, const json::Value& request);
  void update(const std::string& id, const json::Value& request);
  void invalidate(const std::string& id);
  // The reaction to a notification, run on main (the test's thread).
  void post(const std::string& name);

  objc::Runtime runtime;
  std::shared_ptr<WallpaperController> controller;
  xpc::InProcessConnection connection;

 private:
  std::map<std::string, Task> observers_;
};

}  // namespace ext::testing
