#pragma once
// The lock screen: each request (a wallpaper item for some screens, or for all) is served by a
// detached worker thread that makes a still of it and either hands the screens to the wallpaper
// extension or sets the still as their desktop picture, which the X screen saver shows. A newer
// request for the same screens makes an older one stale: it stops at its next check. The
// replaced desktop pictures are kept in "original-desktop.json" for the restore at exit.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"

namespace lock_screen {

// LOCK_SCREEN_LOCK: serialises every change of files and settings by the lock-screen code.
std::mutex& lock_screen_lock();

// Counts a running lock-screen thread for its lifetime, so the engine can wait for them at exit.
class WorkerScope {
 public:
  WorkerScope();
  WorkerScope(WorkerScope&& other) noexcept;
  WorkerScope& operator=(WorkerScope&&) = delete;
  ~WorkerScope();

 private:
  bool counted_;
};
// Waits up to `limit` for every counted thread to end; false when some still run.
bool wait_for_workers(std::chrono::milliseconds limit);

// "<data folder>/lockscreen"; none without a data folder.
std::optional<std::string> lock_dir();

// The still's file name: 16 hex digits of the path's hash, then ".jpg" for a video, or the
// image's own extension in lower case ("img" when it has none).
std::string still_name(const std::string& source, MediaKind kind);
// The video's ".jpg" still when it exists.
std::optional<std::string> still_path_for(const std::string& source);

// Tokens: every request, cancel and restore takes the next one.
std::uint64_t next_token();
// Every request older than `token` is stale.
void set_cancel_floor(std::uint64_t token);
// Whether the request is still the newest for all its screens.
bool is_current(std::uint64_t token, const std::vector<ScreenId>& screens);

// What each screen showed before the engine's first still: a picture file, or none when the
// desktop showed no picture at all. A file inside the lock-screen directory is the engine's copy
// of another program's picture, which covered the whole desktop.
using DesktopBackup = std::map<ScreenId, std::optional<std::string>>;
// "original-desktop.json" of `dir`; empty when missing or malformed (a repeated key: the last).
// An entry is the quoted path, or {"path": null, "none": true} for no picture ("none" may be
// left out beside a path).
DesktopBackup load_desktop_backup(const std::string& dir);
// Writes it through ".tmp" and a rename; the errors are "writing backup: ..." and "saving backup:
// ...".
Result<void> save_desktop_backup(const std::string& dir, const DesktopBackup& backup);
// The file's text: two-space indented JSON, one entry per line, keys in byte order, no final
// newline.
std::string desktop_backup_text(const DesktopBackup& backup);
// Whether `path` lies inside `dir`, compared by components.
bool inside(const std::string& path, const std::string& dir);
// Whether `path` is one of the stills in `dir`: inside it, and not one of its "original-…"
// backups.
bool is_still(const std::string& path, const std::string& dir);

// Whether the extension shows the lock screen (the last request went to it); the engine then
// draws nothing over the lock screen itself.
bool extension_shows();

// Starts a worker for `item` on `screens` (none: every screen); `animate` allows extension mode.
void show_for(const WallpaperItem& item, const std::vector<ScreenId>& screens, bool animate);
// The worker's body (exposed for tests).
void run_update(const WallpaperItem& item, const std::vector<ScreenId>& screens, bool animate,
                std::uint64_t token);
// Supersedes every pending request and takes the lock screen back from the extension.
void cancel_pending();
// The engine is stopping: every request so far is stale, and a video still one of them is still
// making is given up (the worker ends without a line and leaves no still).
void begin_stop();

}  // namespace lock_screen
