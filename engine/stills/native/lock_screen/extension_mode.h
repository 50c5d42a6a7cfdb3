#pragma once
// Extension mode: the wallpaper extension plays the video on the lock screen of some screens. One
// install stages the video in the extension's Documents folder, records it in "config.json",
// registers the extension once per run, points the wallpaper store at it and restarts the agent
// (or tells the running extension to reload). Every function here expects the lock-screen lock.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"
#include "engine/stills/native/lock_screen/extension_config.h"

namespace lock_screen {

inline constexpr const char* kConfigChanged = "app.corvane.wallpaper.configChanged";

// The extension program when extension mode applies: none when KESTARA_LOCK_SCREEN_MODE is
// exactly "still" or `saver_available` is false; else KESTARA_WALLPAPER_EXTENSION (an absolute
// path) or CorvaneWallpaperExtension beside the running program, when it is an executable file.
std::optional<std::string> use_extension_mode(bool saver_available);

// "media/<16 hex digits>.<extension>" for a source video: the hash covers the path and, when they
// can be read, the file's size and modification time, so a changed file gets a new name.
std::string staged_name(const std::string& source);

Result<void> install_extension_mode(const std::string& lock_dir, const std::string& extension,
                                    const std::string& source,
                                    const std::vector<ScreenId>& screens);
// Takes the screens out of "config.json" (and the default video with the last of them).
Result<void> update_extension_config(const std::vector<ScreenId>& screens);
// Deletes "config.json", "runtime.json", "video.mp4" and "media" from the Documents folder.
void clear_extension_container();
// Deletes the staged videos `config` no longer names.
void prune_staged_media(const std::string& documents, const ExtensionConfig& config);
void post_config_changed();

// The extension registered last in this run, if any.
std::optional<std::string> registered_extension();

}  // namespace lock_screen
