/*
 * Decides once per start whether the login entry must be written. from_env gathers the facts,
 * start_at_login runs them through its conditions, and both the first run and a repair end in
 * write_entry_and_marker. The marker file is the memory between starts: without it the entry is
 * created, with it an entry is only repaired.
 */
#include "app/core/start_at_login.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/core/daemon.h"
#include "common/autostart/autostart.h"
#include "common/fs/paths.h"
#include "common/user_dirs.h"

namespace app {
namespace {

constexpr const char* kMarker = "first_run_done";

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bundle must lie directly in one of the two application folders; a subfolder does not count.
bool installed(const std::string& bundle, const InstallPlaces& places) {
  const std::string parent = std::filesystem::path(bundle).parent_path().string();
  return paths::same_path(parent, places.system_apps) || paths::same_path(parent, places.user_apps);
}

}  // namespace

StartAtLoginContext StartAtLoginContext::from_env() {
  StartAtLoginContext ctx;
  ctx.entry_path = autostart::entry_path();
  std::string error;
  if (auto exe = own_executable(&error))
    ctx.exe = std::move(*exe);
  else
    ctx.exe = Err(std::move(error));
  ctx.places = InstallPlaces::from_env();
  // Without an entry path or an executable start_at_login returns before it looks at the engine,
  // so the search is skipped.
  if (ctx.entry_path && ctx.exe) ctx.engine = resolve_daemon_binary();
  if (auto dir = user_dirs::data_dir()) ctx.data_dir = std::move(*dir);
  return ctx;
}

// A missing or unreadable entry is not stale, so an entry the user removed is not brought back. A
// missing engine also gives false, as a repair would have nothing to point to.
bool entry_is_stale(const std::string& entry, const std::string& engine) {
  if (!is_regular_file(entry) || !is_regular_file(engine)) return false;
  const auto text = read_text(entry);
  if (!text) return false;
  const auto facts = autostart::read_entry(*text);
  // Checked before the program path: an entry naming no bundle is rewritten even if its program
  // still exists.
  if (!facts.names_bundle) return true;
  if (!facts.program) return false;
  // An entry for a different engine is left alone as long as that engine's file exists; only a
  // path that is both different and gone is stale.
  return !paths::same_path(*facts.program, engine) && !is_regular_file(*facts.program);
}

// The entry comes first, so if enabling fails no marker is made on a first run and the next start
// tries again.
Result<void> write_entry_and_marker(const std::string& entry, const std::string& engine,
                                    const std::string& data_dir) {
  if (auto written = autostart::enable(entry, engine); !written) return written;
  // The folder's error can be ignored because the open below fails and reports it.
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  const std::string marker = paths::join(data_dir, kMarker);
  // Only the marker's existence is ever tested, so it is created and closed without content.
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(std::generic_category().message(errno));
  ::close(fd);
  return {};
}

void start_at_login(const StartAtLoginContext& ctx) {
  if (!ctx.entry_path) return;
  if (!ctx.exe) {
    fmt::print(stderr, "kestara-ui: cannot resolve own executable for start-at-login: {}\n",
               ctx.exe.error());
    return;
  }
  const auto bundle = find_bundle(*ctx.exe);
  if (!bundle || !sits_in_bundle(*ctx.exe, *bundle)) {
    fmt::print(stderr, "kestara-ui: not running from an app bundle — start-at-login left as-is\n");
    return;
  }
  if (!installed(*bundle, ctx.places)) {
    fmt::print(stderr,
               "kestara-ui: app not installed in /Applications — start-at-login left as-is until "
               "it runs from there\n");
    return;
  }
  const bool first_run = !std::filesystem::exists(paths::join(ctx.data_dir, kMarker));
  if (first_run) {
    // Returning without the marker keeps this a first run, so a later start with an engine present
    // still enables the entry.
    if (!ctx.engine) {
      fmt::print(stderr,
                 "kestara-ui: first run without a daemon binary — start-at-login deferred\n");
      return;
    }
    if (auto r = write_entry_and_marker(*ctx.entry_path, *ctx.engine, ctx.data_dir); !r)
      fmt::print(stderr, "kestara-ui: could not enable start-at-login: {}\n", r.error());
    else
      fmt::print(stderr,
                 "kestara-ui: start-at-login enabled by default on first run (turn it off from "
                 "the kestarad tray)\n");
    return;
  }
  if (!ctx.engine || !entry_is_stale(*ctx.entry_path, *ctx.engine)) return;
  if (auto r = write_entry_and_marker(*ctx.entry_path, *ctx.engine, ctx.data_dir); !r)
    fmt::print(stderr, "kestara-ui: could not repair start-at-login plist: {}\n", r.error());
  else
    fmt::print(stderr, "kestara-ui: repaired stale start-at-login plist to {}\n", *ctx.engine);
}

}  // namespace app
