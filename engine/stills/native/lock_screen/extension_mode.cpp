/*
 * Installs a video for the wallpaper extension and keeps its folder in step with the config. An
 * install stages a copy of the video, rewrites the config, deletes staged files no longer named,
 * checks the extension program if it is not registered yet, and only then points the store at it.
 * Each step relies on the one before, so the config never names a video that has not been staged.
 * The registration lives in this process's memory, and the config functions take no lock of their
 * own.
 */
#include "engine/stills/native/lock_screen/extension_mode.h"

#include <dirent.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/fs/paths.h"
#include "common/hash/hash.h"
#include "common/notify/notify.h"
#include "common/process/process.h"
#include "common/text/utf8.h"
#include "engine/stills/native/lock_screen/files.h"
#include "engine/stills/native/lock_screen/host.h"
#include "engine/stills/native/lock_screen/lock_overlay.h"
#include "engine/stills/native/lock_screen/wallpaper_store.h"

namespace lock_screen {
namespace {

// Held during the check as well, so a second install waits for its outcome instead of running
// another.
std::mutex registered_mutex;
std::optional<std::string> registered;  // REGISTERED_EXTENSION

// Runs "<extension> --check", killed after 10 s; exit 0 registers it.
Result<void> run_check(const std::string& extension) {
  auto child = process::spawn(process::Spec({extension, "--check"}, process::Stdio::null(),
                                            process::Stdio::null(), process::Stdio::pipe()));
  if (!child) return Err("running the wallpaper extension check: " + child.error());
  std::string err;
  // One deadline for the whole check, not for each read: after 4 s of output, the next poll waits
  // at most about 6 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (bool open = true; open;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child->signal(SIGKILL);
      break;
    }
    pollfd p{child->stderr_fd(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(child->stderr_fd(), buffer, sizeof buffer);
    // Stderr is drained as it arrives, since a full pipe would block the child. A read of 0 means
    // that its writing end is closed; an interrupted read is tried again.
    if (n > 0)
      err.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      open = false;
  }
  const int status = child->wait();
  if (!process::exited_ok(status)) {
    return Err(fmt::format("wallpaper extension check failed ({}): {}",
                           process::describe_status(status), text::decode_lossy(err)));
  }
  return {};
}

}  // namespace

// The extension program's path when this mode can be used, else none. A relative override gives
// none and does not fall back to the program beside the engine.
std::optional<std::string> use_extension_mode(bool saver_available) {
  const char* mode = std::getenv("KESTARA_LOCK_SCREEN_MODE");
  if (mode != nullptr && std::string_view(mode) == "still") return std::nullopt;
  if (!saver_available) return std::nullopt;
  std::string path;
  if (const char* given = std::getenv("KESTARA_WALLPAPER_EXTENSION"); given != nullptr && *given) {
    if (given[0] != '/') return std::nullopt;
    path = given;
  } else {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    path = (self.parent_path() / "CorvaneWallpaperExtension").string();
  }
  if (!is_file(path) || ::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

// The name depends on the source's path, size and modification time, so an edited video gets a new
// name and an unchanged one finds its earlier copy. If `stat` fails, the path alone is hashed.
std::string staged_name(const std::string& source) {
  hash::SipHasher h(1, 3);
  hash::write_path(h, source);
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) {
    h.write_u64(static_cast<std::uint64_t>(st.st_size));
    if (st.st_mtim.tv_sec >= 0) {
      h.write_u64(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
      h.write_u32(static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    }
  }
  auto ext = lower_extension(source);
  if (!ext || !text::is_utf8(*ext)) ext = "mp4";
  // Padded to 16 hex digits: a hash of 0x1f with the extension "mp4" gives
  // "media/000000000000001f.mp4".
  return fmt::format("media/{:016x}.{}", h.finish(), *ext);
}

Result<void> install_extension_mode(const std::string& lock_dir, const std::string& extension,
                                    const std::string& source,
                                    const std::vector<ScreenId>& screens) {
  const auto documents = extension_documents();
  if (!documents) return Err("HOME is not set");
  const std::string media = paths::join(*documents, "media");
  if (auto made = make_dirs(media); !made) {
    return Err(fmt::format("creating extension media dir {}: {}", media, made.error()));
  }

  const std::string name = staged_name(source);
  const std::string dest = paths::join(*documents, name);
  if (!is_file(dest)) {
    // Copied under another name first, so a file at `dest` is a finished copy and the test above
    // can trust its presence.
    const std::string tmp = dest + ".tmp";
    std::error_code ec;
    std::filesystem::copy_file(source, tmp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return Err(fmt::format("copying {} to container {}: {}", source, dest, ec.message()));
    if (auto r = rename_file(tmp, dest); !r) {
      return Err(fmt::format("placing staged video {}: {}", dest, r.error()));
    }
  }

  // True only if every connected screen is requested. With "1" and "2" connected, a request for
  // "1" gives false, and one for "1", "2" and "3" gives true. An unreadable or empty screen list
  // gives false.
  bool covers_all = false;
  if (auto attached = host().screen_ids(); attached && !attached->empty()) {
    covers_all = true;
    for (const ScreenId& s : *attached) {
      if (std::find(screens.begin(), screens.end(), s) == screens.end()) covers_all = false;
    }
  }

  // Starting from the existing file keeps the entries of screens outside this request.
  ExtensionConfig config = read_extension_config(*documents);
  config.version = 1;
  config.raise_generation();
  config.pause_when_unlocked = true;
  config.overlay = last_lock_overlay();
  for (const ScreenId& s : screens) config.screens[s] = ExtensionScreenConfig{name, std::nullopt};
  // A request for some of the screens leaves an existing fallback video alone, since other screens
  // may rely on it.
  if (covers_all || !config.default_video) config.default_video = name;
  if (auto w = write_extension_config(*documents, config); !w) return Err(w.error());
  // Only after the new config is saved: if the write fails, the files that the old config names
  // are still there.
  prune_staged_media(*documents, config);

  bool registered_now = false;
  {
    std::lock_guard lock(registered_mutex);
    // A path that passed the check is not checked again while it stays registered. A failed check
    // leaves the earlier registration as it was.
    if (!registered || !paths::same_path(*registered, extension)) {
      if (auto checked = run_check(extension); !checked) return Err(checked.error());
      registered = extension;
      registered_now = true;
    }
  }
  return point_store(lock_dir, screens, covers_all, registered_now);
}

Result<void> update_extension_config(const std::vector<ScreenId>& screens) {
  const auto documents = extension_documents();
  if (!documents || !is_file(paths::join(*documents, "config.json"))) return {};
  ExtensionConfig config = read_extension_config(*documents);
  bool removed = false;
  // `erase` stands on the left of `||` so that it runs for each screen; the other way round, the
  // first removal would skip the rest.
  for (const ScreenId& s : screens) removed = config.screens.erase(s) > 0 || removed;
  if (!removed) return {};
  // With no screen left, the fallback goes too, which lets the pruning below delete its file.
  if (config.screens.empty()) config.default_video.reset();
  config.raise_generation();
  if (auto w = write_extension_config(*documents, config); !w) return Err(w.error());
  prune_staged_media(*documents, config);
  // Posted after the file is in place, so a reader that reacts at once finds the new config.
  post_config_changed();
  return {};
}

void prune_staged_media(const std::string& documents, const ExtensionConfig& config) {
  const std::string media = paths::join(documents, "media");
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(media.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    const std::string path = paths::join(media, name);
    // This also skips "." and "..". Names that are not UTF-8 are left alone.
    if (!is_file(path) || !text::is_utf8(name)) continue;
    const std::string used = "media/" + name;
    bool in_use = config.default_video == used;
    for (const auto& [id, screen] : config.screens) in_use = in_use || screen.video == used;
    // An unfinished ".tmp" copy is named by no config and goes as well.
    if (!in_use) ::unlink(path.c_str());
  }
}

void clear_extension_container() {
  const auto documents = extension_documents();
  if (!documents) return;
  for (const char* name : {"config.json", "runtime.json", "video.mp4"}) {
    ::unlink(paths::join(*documents, name).c_str());
  }
  std::error_code ec;
  const std::string media = paths::join(*documents, "media");
  // `symlink_status` does not follow links, so a "media" that is a link to a folder is left in
  // place.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(media, ec))) {
    std::filesystem::remove_all(media, ec);
  }
}

void post_config_changed() {
  // A notification is a hint; the extension reads the file again on its next start either way.
  (void)notify::post(kConfigChanged);
}

// Returns a copy taken under the lock; none until a check has succeeded in this process.
std::optional<std::string> registered_extension() {
  std::lock_guard lock(registered_mutex);
  return registered;
}

}  // namespace lock_screen
