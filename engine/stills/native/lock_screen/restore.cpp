#include "engine/stills/native/lock_screen/restore.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "common/fs/paths.h"
#include "engine/stills/native/lock_screen/agent.h"
#include "engine/stills/native/lock_screen/extension_mode.h"
#include "engine/stills/native/lock_screen/files.h"
#include "engine/stills/native/lock_screen/wallpaper_store.h"

namespace lock_screen {
namespace {

// Puts back the recorded pictures; the file keeps exactly the entries whose restore failed, so a
// picture that could not be set is not lost, and the copies of other programs' pictures go with
// their entries. With no screen to read (no display) nothing is known of them: all stay for a run
// that can see the screens, which may still show our stills.
void restore_desktop(const std::string& dir) {
  const DesktopBackup backup = load_desktop_backup(dir);
  if (backup.empty()) return;
  auto screens = host().screen_ids();
  if (!screens || screens->empty()) return;
  auto pictures = host().desktop_images(*screens);
  if (!pictures) return;
  auto restoring = stills_to_restore(*pictures, dir, backup);
  // No picture, or the copy of another program's, is the whole desktop as the engine found it:
  // put back once, and before any screen's own picture, which it would cover.
  const auto whole = [&dir](const std::optional<std::string>& original) {
    return !original || inside(*original, dir);
  };
  std::stable_partition(restoring.begin(), restoring.end(),
                        [&](const auto& entry) { return whole(entry.second); });
  std::optional<std::optional<std::string>> put_back;
  DesktopBackup failed;
  for (const auto& [screen, original] : restoring) {
    if (whole(original) && put_back && *put_back == original) continue;
    if (original && !is_file(*original)) {
      fprintf(stderr, "kestarad: original wallpaper %s is gone; leaving the still\n",
              original->c_str());
      continue;
    }
    auto set = whole(original) ? host().put_back_desktop(original)
                               : host().set_desktop_image(*original, {screen});
    if (!set) {
      fprintf(stderr, "kestarad: restoring the original wallpaper failed: %s\n",
              set.error().c_str());
      failed[screen] = original;
    } else if (whole(original)) {
      put_back = original;
    }
  }
  if (failed.empty()) {
    ::unlink(paths::join(dir, "original-desktop.json").c_str());
  } else if (auto saved = save_desktop_backup(dir, failed); !saved) {
    fprintf(stderr, "kestarad: %s\n", saved.error().c_str());
    return;  // the backup stays whole, and so do the copies it names
  }
  // A copy that no entry names any more goes: a later run would take it for the desktop as found.
  const auto kept = [&failed](const std::string& copy) {
    return std::any_of(failed.begin(), failed.end(),
                       [&copy](const auto& entry) { return entry.second == copy; });
  };
  for (const auto& entry : backup) {
    const std::optional<std::string>& original = entry.second;
    if (original && whole(original) && !kept(*original)) ::unlink(original->c_str());
  }
}

}  // namespace

std::vector<std::pair<ScreenId, std::optional<std::string>>> stills_to_restore(
    const std::vector<DesktopImage>& pictures, const std::string& dir,
    const DesktopBackup& backup) {
  std::vector<std::pair<ScreenId, std::optional<std::string>>> out;
  for (const DesktopImage& picture : pictures) {
    if (picture.origin != DesktopOrigin::Engine || !picture.path || !is_still(*picture.path, dir))
      continue;
    if (auto it = backup.find(picture.screen); it != backup.end()) {
      out.emplace_back(picture.screen, it->second);
    }
  }
  return out;
}

void restore_original() {
  set_cancel_floor(next_token());
  const auto dir = lock_dir();
  if (!dir) return;
  std::lock_guard lock(lock_screen_lock());
  auto restored = restore_store(*dir, std::nullopt);
  if (!restored) {
    fprintf(stderr, "kestarad: restoring lock-screen Index.plist failed: %s\n",
            restored.error().c_str());
  } else if (*restored) {
    fprintf(stderr, "kestarad: restored lock-screen Index.plist from backup\n");
  }
  clear_extension_container();
  restore_desktop(*dir);
  host().release_saver();
  stop_wallpaper_agent();
}

}  // namespace lock_screen
