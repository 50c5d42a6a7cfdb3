/*
 * Finds and opens the framework library, starts the controller and wires up each incoming
 * connection. Loading comes first, because its outcome is passed to start_extension for the log
 * and because connections look up their protocols in the runtime that the library filled. All
 * connections given the same controller share its state, while each gets a handler of its own.
 */
#include "extension/xpc/extension_entry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "extension/xpc/handler.h"

namespace ext {

std::string framework_path() {
  if (const char* path = std::getenv("CORVANE_WEK_PATH"); path != nullptr && *path != '\0')
    return path;
  char self[4096];
  // readlink adds no terminator, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libcorvane-wek.so";
  std::string exe(self, static_cast<std::size_t>(n));
  // Keeps everything up to and including the last slash: "/opt/a/ext" gives
  // "/opt/a/libcorvane-wek.so".
  return exe.substr(0, exe.rfind('/') + 1) + "libcorvane-wek.so";
}

bool load_framework(objc::Runtime& runtime, const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  // The handle stays open for the life of the process, as its classes do.
  using Register = void (*)(objc::Runtime&);
  const auto registration = reinterpret_cast<Register>(dlsym(handle, "corvane_wek_register"));
  if (registration == nullptr) return false;
  registration(runtime);
  return true;
}

std::shared_ptr<WallpaperController> start_extension(const ExtensionEnv& env,
                                                     const objc::Runtime& runtime,
                                                     bool framework_loaded) {
  auto controller = WallpaperController::create(env, runtime);
  env.log->info("CorvaneWallpaperExtension initialized frameworkLoaded={}", framework_loaded);
  return controller;
}

void accept_connection(xpc::Connection& connection, const objc::Runtime& runtime,
                       std::shared_ptr<WallpaperController> controller) {
  connection.set_exported_interface(runtime.get_protocol(kExportedProtocol));
  connection.set_remote_interface(runtime.get_protocol(kProxyProtocol));
  auto handler = std::make_shared<CorvaneWallpaperXPCHandler>(std::move(controller));
  // The lambda's copy of the pointer keeps the handler alive as long as the connection holds the
  // callback. Everything is set before resume, so no call can arrive at a half-configured
  // connection.
  connection.set_exported_object(
      [handler](std::string_view selector, const std::vector<objc::Ref>& args) {
        return handler->handle(selector, args);
      });
  connection.resume();
}

}  // namespace ext
