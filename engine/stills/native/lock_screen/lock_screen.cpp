/*
 * Serves lock-screen requests on detached threads. show_for takes a token, records it for the
 * screens and starts run_update, which makes or reuses a still, then tries the extension and
 * otherwise backs up the desktop pictures and sets the still. Tokens, two floors and the pending
 * map decide whether a request is out of date, and each worker asks again after slow steps and
 * after getting the lock. Changes to the store, the extension files and the desktop happen under
 * lock_screen_lock, while the still is made outside it.
 */
#include "engine/stills/native/lock_screen/lock_screen.h"

#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/fs/paths.h"
#include "common/hash/hash.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/user_dirs.h"
#include "engine/stills/native/lock_screen/extension_mode.h"
#include "engine/stills/native/lock_screen/files.h"
#include "engine/stills/native/lock_screen/host.h"
#include "engine/stills/native/lock_screen/wallpaper_store.h"

namespace lock_screen {
namespace {

std::atomic<std::uint64_t> token_counter{0};  // LOCK_SCREEN_TOKEN
// Tokens below this are stale for every screen. It starts at 0 while tokens start at 1, so nothing
// is cancelled at first.
std::atomic<std::uint64_t> cancel_floor{0};   // LOCK_SCREEN_CANCEL_FLOOR
std::atomic<std::uint64_t> stop_floor{0};     // requests below it were pending when the stop began
std::mutex pending_mutex;
// The newest request's token for each screen, guarded by `pending_mutex`.
std::map<ScreenId, std::uint64_t> pending;  // LOCK_SCREEN_PENDING

std::atomic<bool> extension_showing{false};

std::mutex workers_mutex;
std::condition_variable workers_done;
// Guarded by `workers_mutex`; reaching zero wakes wait_for_workers.
int workers_running = 0;

Host* installed_host = nullptr;

// Steps 1 to 6 of a request; an error ends it with the "skipped" line.
Result<void> update(const WallpaperItem& item, const std::vector<ScreenId>& requested, bool animate,
                    std::uint64_t token) {
  const auto dir = lock_dir();
  if (!dir) return Err("HOME is not set");
  if (auto made = make_dirs(*dir); !made) {
    return Err(fmt::format("creating {}: {}", *dir, made.error()));
  }

  // The name depends only on the path and kind, so a later request for the same item finds the
  // still and skips this work.
  const std::string still = paths::join(*dir, still_name(item.path, item.kind));
  if (!is_file(still)) {
    if (item.kind == MediaKind::Image) {
      // Through a temporary file: a copy cut short must not become the still that is reused.
      const std::string tmp = temp_beside(still);
      std::error_code ec;
      std::filesystem::copy_file(item.path, tmp, std::filesystem::copy_options::overwrite_existing,
                                 ec);
      if (!ec) {
        if (auto placed = rename_file(tmp, still); !placed) {
          ec = std::error_code(errno, std::generic_category());
        }
      }
      if (ec) {
        ::unlink(tmp.c_str());
        return Err(fmt::format("copying {}: {}", item.path, ec.message()));
      }
    } else {
      // Only a stop interrupts the video still. A request that was merely superseded finishes it,
      // leaving it for reuse, and then ends at the check below.
      const auto stopping = [token] { return token < stop_floor.load(); };
      if (auto written = host().write_video_still(item.path, still, stopping); !written) {
        if (stopping()) return {};
        return Err(written.error());
      }
    }
  }
  if (!is_current(token, requested)) return {};

  // The checks further down keep using `requested`, because an empty list there selects the rule
  // for all screens; `screens` holds the ids actually worked on.
  std::vector<ScreenId> screens = requested;
  if (screens.empty()) {
    auto attached = host().screen_ids();
    if (!attached) return Err(attached.error());
    screens = std::move(*attached);
  }
  if (screens.empty()) return {};

  if (animate && item.kind == MediaKind::Video) {
    if (auto extension = use_extension_mode(host().saver_available())) {
      // This lock lives only inside the if block. A failed install must release it before the
      // still path takes the same non-recursive mutex again.
      std::lock_guard lock(lock_screen_lock());
      if (!is_current(token, requested)) return {};
      if (auto installed = install_extension_mode(*dir, *extension, item.path, screens)) {
        fprintf(stderr, "kestarad: lock screen animated via extension (%s)\n", item.path.c_str());
        extension_showing = true;
        // The saver shows the desktop picture until the agent's windows cover it.
        if (auto shown = host().show_desktop_picture(); !shown) {
          fprintf(stderr, "kestarad: %s\n", shown.error().c_str());
        }
        return {};
      } else {
        fprintf(stderr, "kestarad: animated lock screen failed (%s); falling back to still\n",
                installed.error().c_str());
      }
    }
  }

  // The lock was free for a moment or is taken here for the first time, so the request is checked
  // again before anything changes.
  std::lock_guard lock(lock_screen_lock());
  if (!is_current(token, requested)) return {};
  // The screens leave the extension before the still is set. Both results are ignored, so a
  // failure here does not keep the still from being shown.
  if (auto uuids = display_uuids(screens); !uuids.empty()) (void)restore_store(*dir, uuids);
  (void)update_extension_config(screens);

  auto images = host().desktop_images(screens);
  if (!images) return Err(images.error());
  DesktopBackup backup = load_desktop_backup(*dir);
  std::optional<std::string> copy;  // of another program's picture, made once for the desktop
  for (const DesktopImage& image : *images) {
    switch (image.origin) {
      case DesktopOrigin::Engine:
        // A screen that already shows one of our stills keeps the picture recorded before it.
        if (image.path && !is_still(*image.path, *dir)) backup[image.screen] = *image.path;
        break;
      case DesktopOrigin::Nobody:
        // The entry is kept with no path, which records "no picture" as distinct from a screen
        // that was never recorded.
        backup[image.screen] = std::nullopt;
        break;
      case DesktopOrigin::Other:
        // The copy covers the whole desktop, so the first such screen makes it and the others
        // share its path.
        if (!copy) {
          auto saved = host().save_other_desktop(*dir);
          if (!saved) return Err(saved.error());
          copy = std::move(*saved);
        }
        backup[image.screen] = copy;
        break;
    }
  }
  // Saved before the desktop changes: if this fails, or the program ends right after, the earlier
  // pictures are not lost behind the still.
  if (auto saved = save_desktop_backup(*dir, backup); !saved) return Err(saved.error());

  if (!is_current(token, requested)) return {};
  if (auto set = host().set_desktop_image(still, screens); !set) return Err(set.error());
  // Cleared only once the still is set; an error above leaves the flag as it was.
  extension_showing = false;
  fprintf(stderr, "kestarad: lock screen shows %s (%s)\n", still.c_str(),
          item.kind == MediaKind::Image ? "the chosen image" : "a still of it");
  if (auto shown = host().show_desktop_picture(); !shown) {
    fprintf(stderr, "kestarad: %s\n", shown.error().c_str());
  }
  return {};
}

}  // namespace

void install_host(Host* host) { installed_host = host; }

Host& host() {
  if (installed_host == nullptr) throw std::logic_error("lock screen: no host installed");
  return *installed_host;
}

std::mutex& lock_screen_lock() {
  // Built on first use, which the language makes thread-safe, so it is ready whichever thread
  // calls first.
  static std::mutex lock;
  return lock;
}

WorkerScope::WorkerScope() : counted_(true) {
  std::lock_guard lock(workers_mutex);
  ++workers_running;
}

// The count moves with the object: the source is marked uncounted, so moving a scope into a thread
// still lowers the number just once.
WorkerScope::WorkerScope(WorkerScope&& other) noexcept
    : counted_(std::exchange(other.counted_, false)) {}

WorkerScope::~WorkerScope() {
  if (!counted_) return;
  std::lock_guard lock(workers_mutex);
  if (--workers_running == 0) workers_done.notify_all();
}

// The predicate is tested before waiting, so with no workers this returns true at once, and a
// spurious wake-up does not end the wait.
bool wait_for_workers(std::chrono::milliseconds limit) {
  std::unique_lock lock(workers_mutex);
  return workers_done.wait_for(lock, limit, [] { return workers_running == 0; });
}

std::optional<std::string> lock_dir() {
  auto data = user_dirs::data_dir();
  if (!data) return std::nullopt;
  return paths::join(*data, "lockscreen");
}

std::string still_name(const std::string& source, MediaKind kind) {
  hash::SipHasher h(1, 3);
  hash::write_path(h, source);
  // Every video still is a JPEG, whatever the source's extension. An image "A.PNG" keeps "png",
  // and one without an extension gets "img".
  const std::string ext =
      kind == MediaKind::Video ? "jpg" : lower_extension(source).value_or("img");
  return fmt::format("{:016x}.{}", h.finish(), ext);
}

std::optional<std::string> still_path_for(const std::string& source) {
  const auto dir = lock_dir();
  if (!dir) return std::nullopt;
  std::string still = paths::join(*dir, still_name(source, MediaKind::Video));
  if (!is_file(still)) return std::nullopt;
  return still;
}

std::uint64_t next_token() { return ++token_counter; }

void set_cancel_floor(std::uint64_t token) { cancel_floor.store(token); }

// For named screens each one must still carry this token: if request 5 covers screens 1 and 2 and
// request 6 then takes screen 2, request 5 is stale as a whole. With an empty list, any token
// taken since makes the request stale.
bool is_current(std::uint64_t token, const std::vector<ScreenId>& screens) {
  if (token < cancel_floor.load()) return false;
  if (screens.empty()) return token == token_counter.load();
  std::lock_guard lock(pending_mutex);
  for (const ScreenId& s : screens) {
    auto it = pending.find(s);
    if (it == pending.end() || it->second != token) return false;
  }
  return true;
}

DesktopBackup load_desktop_backup(const std::string& dir) {
  auto text = read_file(paths::join(dir, "original-desktop.json"));
  if (!text) return {};
  auto value = json::parse(*text, json::Duplicates::LastWins);
  if (!value || !value->is_object()) return {};
  DesktopBackup backup;
  for (const auto& [screen, entry] : value->items()) {
    if (entry.is_string()) {
      backup[screen] = entry.get<std::string>();
      continue;
    }
    // One entry of an unexpected shape discards the whole backup rather than returning part of it.
    // A path together with a true "none", or a null path without it, counts as such.
    if (!entry.is_object() || !entry.contains("path")) return {};
    const json::Value& path = entry["path"];
    const bool none = entry.contains("none") && entry["none"] == true;
    if (path.is_string() && !none) {
      backup[screen] = path.get<std::string>();
    } else if (path.is_null() && none) {
      backup[screen] = std::nullopt;
    } else {
      return {};
    }
  }
  return backup;
}

std::string desktop_backup_text(const DesktopBackup& backup) {
  if (backup.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  // The map is ordered by key, so the same backup always gives the same text.
  for (const auto& [screen, path] : backup) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    json::append_quoted(out, screen);
    out += ": ";
    if (path) {
      json::append_quoted(out, *path);
    } else {
      out += R"({"path": null, "none": true})";
    }
  }
  out += "\n}";
  return out;
}

Result<void> save_desktop_backup(const std::string& dir, const DesktopBackup& backup) {
  const std::string file = paths::join(dir, "original-desktop.json");
  // The temporary name is fixed, unlike temp_beside's, so two saves must not overlap; update calls
  // this with the lock-screen lock held.
  if (auto w = write_file(file + ".tmp", desktop_backup_text(backup)); !w) {
    return Err("writing backup: " + w.error());
  }
  if (auto r = rename_file(file + ".tmp", file); !r) return Err("saving backup: " + r.error());
  return {};
}

bool inside(const std::string& path, const std::string& dir) {
  const auto p = paths::components(path);
  const auto d = paths::components(dir);
  // Whole components are compared, so "/d/lockscreen2/a" is not inside "/d/lockscreen", while the
  // directory itself is. The size test comes first because std::equal reads as many parts of `p`
  // as `d` has.
  return p.size() >= d.size() && std::equal(d.begin(), d.end(), p.begin());
}

bool is_still(const std::string& path, const std::string& dir) {
  const auto name = paths::file_name(path);
  // A prefix test: rfind from position 0 can only match at the start of the name.
  return inside(path, dir) && !(name && name->rfind("original-", 0) == 0);
}

void show_for(const WallpaperItem& item, const std::vector<ScreenId>& screens, bool animate) {
  const std::uint64_t token = next_token();
  if (screens.empty()) {
    // The floor equals this request's own token, and is_current rejects only smaller ones, so
    // older requests go stale but this one does not.
    set_cancel_floor(token);
    std::lock_guard lock(pending_mutex);
    for (auto& [screen, t] : pending) t = token;
  } else {
    std::lock_guard lock(pending_mutex);
    for (const ScreenId& s : screens) pending[s] = token;
  }
  try {
    // The lambda owns copies because the thread outlives this call. The scope is counted here,
    // before the thread starts; if starting fails, its destructor takes the count back.
    std::thread([item, screens, animate, token, running = WorkerScope()] {
      run_update(item, screens, animate, token);
    }).detach();
  } catch (const std::system_error& e) {
    fprintf(stderr, "kestarad: lock-screen update skipped: %s\n", e.what());
  }
}

void run_update(const WallpaperItem& item, const std::vector<ScreenId>& screens, bool animate,
                std::uint64_t token) {
  if (auto done = update(item, screens, animate, token); !done) {
    fprintf(stderr, "kestarad: lock-screen update skipped: %s\n", done.error().c_str());
  }
}

bool extension_shows() { return extension_showing.load(); }

void begin_stop() {
  const std::uint64_t token = next_token();
  // The cancel floor ends workers at their next is_current check; the stop floor also reaches one
  // that is in the middle of a video still.
  set_cancel_floor(token);
  stop_floor.store(token);
}

void cancel_pending() {
  // Raised before the lock is taken, so a worker that gets the lock afterwards fails its check and
  // cannot put back what is cleared here.
  set_cancel_floor(next_token());
  extension_showing = false;
  const auto dir = lock_dir();
  if (!dir) return;
  const auto documents = extension_documents();
  // Either file is enough to show that the extension was set up, even if the other is gone; with
  // neither, the store is left alone.
  const bool extension_in_use = is_file(paths::join(*dir, "original-index.plist")) ||
                                (documents && is_file(paths::join(*documents, "config.json")));
  if (!extension_in_use) return;
  std::lock_guard lock(lock_screen_lock());
  (void)restore_store(*dir, std::nullopt);
  clear_extension_container();
}

}  // namespace lock_screen
