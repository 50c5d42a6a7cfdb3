#pragma once
// Where the programs keep their files, by the XDG base directory conventions: one function per
// folder, shared by the engine, the simulator and the desktop app so they always agree.
//
// An XDG variable that is unset, empty or not an absolute path counts as unset; HOME likewise.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace user_dirs {

// The folder named by the XDG variable `xdg_var` when it is usable, else `home_relative` under
// HOME; none when neither is usable.
std::optional<std::string> xdg_home(const char* xdg_var, std::string_view home_relative);

// The engine's data folder (stores, markers, the web view's data): "kestara" in $XDG_DATA_HOME,
// else ~/.local/share/kestara; without HOME, "kestara" in the per-user runtime directory. The
// error is the runtime directory's when that is refused too. Nothing is created.
Result<std::string> data_dir();

// The wallpaper extension's Documents folder, where the engine writes the extension's
// configuration and staged media and the extension writes its runtime record:
// containers/app.corvane.ui.wallpaper-extension/Data/Documents in the XDG data folder (as
// data_dir()); none when neither $XDG_DATA_HOME nor HOME is usable (no runtime-directory fallback).
// Asked anew on every call. Nothing is created.
std::optional<std::string> extension_documents();

// Log files: "kestara" in $XDG_STATE_HOME, else ~/.local/state/kestara; none without HOME.
std::optional<std::string> log_dir();

// Start-at-login entries: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart; none without HOME.
std::optional<std::string> autostart_dir();

// The user's cache base: $XDG_CACHE_HOME, else ~/.cache; none without HOME.
std::optional<std::string> cache_home();

}  // namespace user_dirs
