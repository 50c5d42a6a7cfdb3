#pragma once
// The extension's start: the framework stand-in opened by path, the controller made (which writes
// "runtime.json" before any connection), the start line; and the set-up of each connection.

#include <memory>
#include <string>

#include "extension/controller/wallpaper_controller.h"
#include "extension/platform/xpc/connection.h"

namespace ext {

inline constexpr const char* kExportedProtocol =
    "WallpaperExtensionKit.WallpaperExtensionXPCProtocol";
inline constexpr const char* kProxyProtocol =
    "WallpaperExtensionKit.WallpaperExtensionProxyXPCProtocol";

// $CORVANE_WEK_PATH when set, else libcorvane-wek.so beside the running executable.
std::string framework_path();

// Opens the framework (RTLD_NOW) and lets it register its names; false when it is missing or
// cannot be loaded.
bool load_framework(objc::Runtime& runtime, const std::string& path);

std::shared_ptr<WallpaperController> start_extension(const ExtensionEnv& env,
                                                     const objc::Runtime& runtime,
                                                     bool framework_loaded);

// Interfaces found by name (missing ones stay unset), a new handler exported, then resumed.
void accept_connection(xpc::Connection& connection, const objc::Runtime& runtime,
                       std::shared_ptr<WallpaperController> controller);

}  // namespace ext
