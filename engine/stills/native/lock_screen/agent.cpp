/*
 * Keeps at most one wallpaper agent process, held in a global under one mutex. A restart first
 * ends the old child, then reads the wallpaper store and the registered extension to decide
 * whether a new one is wanted. The decision is made only when a restart is called for, so it has
 * to be called again after the store or the registration changes.
 */
#include "engine/stills/native/lock_screen/agent.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/process/process.h"
#include "engine/stills/native/lock_screen/extension_config.h"
#include "engine/stills/native/lock_screen/extension_mode.h"
#include "engine/stills/native/lock_screen/files.h"
#include "engine/stills/native/lock_screen/wallpaper_store.h"

namespace lock_screen {
namespace {

// Held through the whole of a stop or restart, so that two callers cannot both start an agent and
// lose track of one.
std::mutex agent_mutex;
std::optional<process::Child> agent;

// An unset or empty variable falls back to the program beside the engine's own executable; a
// relative path gives none.
std::optional<std::string> agent_program() {
  if (const char* given = std::getenv("KESTARA_WALLPAPER_AGENT"); given != nullptr && *given) {
    if (given[0] != '/') return std::nullopt;
    return std::string(given);
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return (self.parent_path() / "corvane-wallpaper-agent").string();
}

// Whether some display's idle screen shows the extension: a display's own "Idle", else the
// system default's, else the one for all spaces and displays.
bool store_wants_agent(const std::string& store) {
  auto bytes = read_file(store);
  if (!bytes) return false;
  auto root = parse_plist(*bytes);
  if (!root) return false;
  plist_t r = root->get();
  // The first level that has an "Idle" decides, even when it names another provider: a display
  // with its own different choice is not wanted, whatever the defaults say. A null entry asks
  // about the defaults alone.
  auto effective = [&](plist_t entry) {
    for (plist_t e : {entry, dict_get(r, "SystemDefault"), dict_get(r, "AllSpacesAndDisplays")}) {
      if (plist_t idle = dict_get(e, "Idle")) return choice_provider(idle) == kExtensionId;
    }
    return false;
  };
  if (effective(nullptr)) return true;
  plist_t displays = dict_get(r, "Displays");
  if (displays == nullptr || plist_get_node_type(displays) != PLIST_DICT) return false;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(displays, &it);
  bool wants = false;
  // A null key marks the end. The key and the iterator belong to the caller and are freed here;
  // the value stays part of the tree.
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(displays, it, &key, &value);
    if (key == nullptr) break;
    std::free(key);
    wants = wants || effective(value);
  }
  std::free(it);
  return wants;
}

// Ends the agent: SIGTERM, SIGKILL after 3 s; reaped either way. Holds agent_mutex.
void stop_locked() {
  if (!agent) return;
  agent->signal(SIGTERM);
  pollfd p{agent->pidfd(), POLLIN, 0};
  // A pidfd turns readable when its process exits, so a result of 0 (timeout) or below (error)
  // means the exit was not seen.
  if (::poll(&p, 1, 3000) <= 0) agent->signal(SIGKILL);
  // Collects the exit status, so no zombie is left; it has to come before the handle is dropped.
  agent->wait();
  agent.reset();
  fprintf(stderr, "kestarad: wallpaper agent stopped\n");
}

}  // namespace

void restart_wallpaper_agent() {
  std::lock_guard lock(agent_mutex);
  stop_locked();
  const auto store = store_path();
  const auto extension = registered_extension();
  // The old agent has ended by now, so returning here leaves none running.
  if (!store || !extension || !store_wants_agent(*store)) return;
  const auto program = agent_program();
  if (!program) {
    fprintf(stderr,
            "kestarad: starting the wallpaper agent failed: KESTARA_WALLPAPER_AGENT is not an "
            "absolute path\n");
    return;
  }
  auto child = process::spawn(
      process::Spec({*program, "--lock-screen", "--store", *store, "--extension", *extension},
                    process::Stdio::null()));
  if (!child) {
    fprintf(stderr, "kestarad: starting the wallpaper agent failed: %s\n", child.error().c_str());
    return;
  }
  fprintf(stderr, "kestarad: wallpaper agent started (pid %d)\n", static_cast<int>(child->pid()));
  agent = std::move(*child);
}

void stop_wallpaper_agent() {
  std::lock_guard lock(agent_mutex);
  stop_locked();
}

}  // namespace lock_screen
