#pragma once
// The object every agent connection exports: the 21 methods of the agent's protocol. Five call the
// controller; the rest answer at once with fixed values.

#include <memory>
#include <string_view>
#include <vector>

#include "extension/controller/wallpaper_controller.h"
#include "extension/platform/objc/runtime.h"
#include "extension/platform/xpc/connection.h"

namespace ext {

inline constexpr const char* kErrorDomain = "app.corvane.ui.wallpaper-extension";

using XpcReply = xpc::CallReply;

class CorvaneWallpaperXPCHandler {
 public:
  explicit CorvaneWallpaperXPCHandler(std::shared_ptr<WallpaperController> controller)
      : controller_(std::move(controller)) {}
  // Answers one call; `arguments` are the objects before the reply. Unknown selectors answer none.
  std::optional<XpcReply> handle(std::string_view selector,
                                 const std::vector<objc::Ref>& arguments);

 private:
  std::shared_ptr<WallpaperController> controller_;
};

}  // namespace ext
