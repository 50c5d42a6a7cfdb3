/*
 * Builds folder paths from environment variables. The public folder functions go through
 * `xdg_home`, which reads the environment on each call by way of `absolute_env`, and then append
 * fixed folder names where needed. Only `data_dir` goes on to the runtime directory when both
 * variables fail, so it alone can return an error instead of none.
 */
#include "common/user_dirs.h"

#include <cstdlib>

#include "common/fs/paths.h"
#include "common/runtime_dir.h"

namespace user_dirs {
namespace {

constexpr std::string_view kAppFolder = "kestara";

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Checking the first character also covers an empty value, whose first character is the
  // terminating null. The null pointer has to be ruled out before that read.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> xdg_home(const char* xdg_var, std::string_view home_relative) {
  if (auto dir = absolute_env(xdg_var)) return dir;
  if (auto home = absolute_env("HOME")) return paths::join(*home, home_relative);
  return std::nullopt;
}

Result<std::string> data_dir() {
  if (auto base = xdg_home("XDG_DATA_HOME", ".local/share")) return paths::join(*base, kAppFolder);
  auto runtime = runtime_dir::path();
  if (!runtime) return Err(runtime.error());
  return paths::join(*runtime, kAppFolder);
}

std::optional<std::string> extension_documents() {
  auto base = xdg_home("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return paths::join(paths::join(*base, kAppFolder),
                     "containers/app.corvane.ui.wallpaper-extension/Data/Documents");
}

std::optional<std::string> log_dir() {
  auto base = xdg_home("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return paths::join(*base, kAppFolder);
}

std::optional<std::string> autostart_dir() {
  auto base = xdg_home("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return paths::join(*base, "autostart");
}

std::optional<std::string> cache_home() { return xdg_home("XDG_CACHE_HOME", ".cache"); }

}  // namespace user_dirs
