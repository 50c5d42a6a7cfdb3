#pragma once
// The system wallpaper store: a property list ("Index.plist") that maps the desktop and the
// idle/lock screen of every display to a wallpaper choice. For the extension's lock screen the
// engine points the choices of some displays at the extension, keeps the store as it was the
// first time ("original-index.plist" in the lock-screen folder) and puts the old choices back
// later. Only the keys named here are touched; every other key and value is carried over.
//
// Callers hold the lock-screen lock for a whole read-modify-write.

#include <plist/plist.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"

namespace lock_screen {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;
using StoreTime = std::chrono::system_clock::time_point;

// The item of `dict` at `key`; null when it has none or `dict` is not a dictionary.
plist_t dict_get(plist_t dict, const char* key);

// "<data folder>/wallpaper-store/Index.plist"; none without a data folder.
std::optional<std::string> store_path();

// The displays' UUIDs of those ids that name a display: a decimal number that fits 32 bits (an
// optional leading "+", then digits) gives the name-based UUID (SHA-1) of its text in the URL
// namespace, upper case. Other ids ("screen-1") are skipped; the order is kept.
std::vector<std::string> display_uuids(const std::vector<ScreenId>& screens);

// A choice's provider: "Content" > "Choices"[0] > "Provider"; none when any step is missing.
std::optional<std::string> choice_provider(plist_t choice);
// Its "Desktop" or its "Idle" choice points at the extension.
bool entry_uses_extension(plist_t entry);
// Any entry of the store points at the extension.
bool store_uses_extension(plist_t root);
// The choice of `provider` replacing `old` (may be null): it keeps old's "EncodedOptionValues".
Plist extension_choice(plist_t old, const std::string& provider, StoreTime time);
// Points `key` ("Desktop" or "Idle") of `entry` at the extension; false when it already did.
bool set_choice(plist_t entry, const char* key, StoreTime time);
// Points the given displays (and, with `all`, the defaults and every space's default) at the
// extension; whether anything changed.
bool point_store_at_extension(plist_t root, const std::vector<std::string>& uuids, bool all,
                              StoreTime time);
// Puts back backup's "Desktop" and "Idle" where `entry` points at the extension (removes them when
// the backup has none); whether anything changed.
bool restore_entry(plist_t entry, plist_t backup_entry);
// The backup used when none was kept: the defaults' "Idle" back to provider "default".
Plist default_backup(StoreTime time);

// Reads a binary or XML property list.
Result<Plist> parse_plist(const std::string& bytes);
// Writes `root` as a binary property list through ".<name>.tmp" beside `path`, synced, renamed.
Result<void> write_plist_atomically(const std::string& path, plist_t root);

// Takes the extension out of the store for the given displays (none: every display), from the
// backup; restarts the agent when it changed something. Deletes the backup once it is no longer
// needed. Whether anything changed.
Result<bool> restore_store(const std::string& lock_dir,
                           const std::optional<std::vector<std::string>>& uuids);

// The install's step: backs the store up (first time only), points the screens at the extension
// and restarts the agent, or, when nothing changed and the extension runs, only tells it to reload.
// A missing store is first written as the system's default.
Result<void> point_store(const std::string& lock_dir, const std::vector<ScreenId>& screens,
                         bool covers_all, bool registered_now);

}  // namespace lock_screen
