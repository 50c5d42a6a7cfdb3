#pragma once
// The engine's start at login from the app's side: an installed copy turns it on at its first run
// and repairs an entry that points to an engine that is gone. It never removes the entry: turning
// it off is the engine panel's business.

#include <optional>
#include <string>

#include "app/core/install.h"
#include "common/result.h"

namespace app {

// What one start decides from.
struct StartAtLoginContext {
  std::optional<std::string> entry_path;                  // none without HOME: nothing is done
  Result<std::string> exe = Err(std::string("unknown"));  // our executable, or why not
  InstallPlaces places;
  std::optional<std::string> engine;  // the engine to start at login, when found
  std::string data_dir;               // holds the marker "first_run_done"

  static StartAtLoginContext from_env();
};

// True when the entry is a regular file that names no bundle, or whose program differs from
// `engine` (component by component) and no longer exists as a regular file.
bool entry_is_stale(const std::string& entry, const std::string& engine);

// Writes the entry for `engine`, then the empty marker "first_run_done" in `data_dir`.
Result<void> write_entry_and_marker(const std::string& entry, const std::string& engine,
                                    const std::string& data_dir);

// One start's decision, with its lines on stderr.
void start_at_login(const StartAtLoginContext& ctx);

}  // namespace app
