/*
 * Edits the system wallpaper list so that chosen screens use the extension, and undoes that later.
 * point_store reads the store, saves its raw bytes as the backup, changes the parsed tree in
 * memory and writes it back; restore_store walks the same entries and swaps in what the backup
 * holds. Nothing is kept in memory between calls: the two files on disk are all that links an
 * install to its undo, so the backup must be saved before the first change is written.
 */
#include "engine/stills/native/lock_screen/wallpaper_store.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "common/fs/paths.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"
#include "engine/stills/native/lock_screen/agent.h"
#include "engine/stills/native/lock_screen/extension_config.h"
#include "engine/stills/native/lock_screen/extension_mode.h"
#include "engine/stills/native/lock_screen/files.h"

namespace lock_screen {
namespace {

// Property-list dates count from 2001-01-01 UTC.
constexpr std::int64_t kPlistEpochUnix = 978307200;

bool is_dict(plist_t node) { return node != nullptr && plist_get_node_type(node) == PLIST_DICT; }

std::optional<std::string> string_of(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return std::string(text, length);
}

plist_t date_node(StoreTime time) {
  const auto unix_us =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  // A time 60.5 seconds after that epoch gives sec 60 and 500000 microseconds. Counted from 2001,
  // the 32-bit seconds last into 2069.
  const std::int64_t sec = unix_us / 1000000 - kPlistEpochUnix;
  return plist_new_date(static_cast<std::int32_t>(sec),
                        static_cast<std::int32_t>(unix_us % 1000000));
}

// The keys of a dictionary, in its order.
std::vector<std::string> keys_of(plist_t dict) {
  // The names are copied out, so no iterator is open while callers change the tree. A node that is
  // no dictionary gives no keys, and loops over an absent part do nothing.
  std::vector<std::string> keys;
  if (!is_dict(dict)) return keys;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    // A null key marks the end. The key is allocated for the caller, hence the free; the value
    // stays with the dictionary.
    if (key == nullptr) break;
    keys.emplace_back(key);
    std::free(key);
  }
  std::free(it);
  return keys;
}

// A null or malformed choice gives an empty optional, which compares unequal to the id and so
// counts as not pointing at the extension.
bool points_at_extension(plist_t choice) { return choice_provider(choice) == kExtensionId; }

void set_both(plist_t entry, StoreTime time, bool& changed) {
  // A plain | evaluates both sides, so Idle is set even when Desktop has already made changed
  // true.
  changed = set_choice(entry, "Desktop", time) | changed;
  changed = set_choice(entry, "Idle", time) | changed;
}

// For each display key to restore under `displays`, its entry against the backup's same entry.
bool restore_displays(plist_t displays, plist_t backup_displays,
                      const std::optional<std::vector<std::string>>& uuids) {
  if (!is_dict(displays)) return false;
  bool changed = false;
  // No list means every key now in the store, while an empty list restores nothing. A display the
  // backup lacks gives a null backup entry, and restore_entry then removes its extension choices.
  for (const std::string& key : uuids ? *uuids : keys_of(displays)) {
    plist_t entry = dict_get(displays, key.c_str());
    if (!is_dict(entry)) continue;
    changed = restore_entry(entry, dict_get(backup_displays, key.c_str())) | changed;
  }
  return changed;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

std::string backup_path(const std::string& lock_dir) {
  return paths::join(lock_dir, "original-index.plist");
}

}  // namespace

// Since null in gives null out, lookups can be chained through several levels and tested once at
// the end. The returned node is borrowed from its parent: it must not be freed, and it dies when
// its key is replaced.
plist_t dict_get(plist_t dict, const char* key) {
  return is_dict(dict) ? plist_dict_get_item(dict, key) : nullptr;
}

std::optional<std::string> store_path() {
  auto data = user_dirs::data_dir();
  if (!data) return std::nullopt;
  return paths::join(*data, "wallpaper-store/Index.plist");
}

std::vector<std::string> display_uuids(const std::vector<ScreenId>& screens) {
  static constexpr unsigned char kUrlNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad,
                                                      0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0,
                                                      0x4f, 0xd4, 0x30, 0xc8};
  std::vector<std::string> uuids;
  for (const ScreenId& id : screens) {
    std::string_view digits = id;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    std::uint32_t display = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), display);
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;

    // The number is printed afresh, so 007, +7 and 7 give the same UUID. Repeats stay in the list
    // and do no harm, since set_choice leaves a choice alone that already points at the extension.
    const std::string name = std::to_string(display);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, kUrlNamespace, sizeof kUrlNamespace);
    EVP_DigestUpdate(ctx, name.data(), name.size());
    EVP_DigestFinal_ex(ctx, digest, &digest_len);
    EVP_MD_CTX_free(ctx);
    // Of the 20 SHA-1 bytes the first 16 are used. The marks replace top bits: 0xA3 in byte 6
    // becomes 0x53, and 0xFF in byte 8 becomes 0xBF.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);  // version 5
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string text;
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
      text += fmt::format("{:02X}", digest[i]);
    }
    uuids.push_back(std::move(text));
  }
  return uuids;
}

std::optional<std::string> choice_provider(plist_t choice) {
  plist_t choices = dict_get(dict_get(choice, "Content"), "Choices");
  if (choices == nullptr || plist_get_node_type(choices) != PLIST_ARRAY ||
      plist_array_get_size(choices) == 0) {
    return std::nullopt;
  }
  return string_of(dict_get(plist_array_get_item(choices, 0), "Provider"));
}

bool entry_uses_extension(plist_t entry) {
  return points_at_extension(dict_get(entry, "Desktop")) ||
         points_at_extension(dict_get(entry, "Idle"));
}

// Searches the same places that point_store_at_extension writes and restore_store restores. A new
// place must be added to all three, or restore_store could delete the backup while the extension
// is still in use there.
bool store_uses_extension(plist_t root) {
  auto any_display = [](plist_t displays) {
    for (const std::string& key : keys_of(displays)) {
      if (entry_uses_extension(dict_get(displays, key.c_str()))) return true;
    }
    return false;
  };
  if (entry_uses_extension(dict_get(root, "AllSpacesAndDisplays")) ||
      entry_uses_extension(dict_get(root, "SystemDefault")) ||
      any_display(dict_get(root, "Displays"))) {
    return true;
  }
  plist_t spaces = dict_get(root, "Spaces");
  for (const std::string& key : keys_of(spaces)) {
    plist_t space = dict_get(spaces, key.c_str());
    if (entry_uses_extension(dict_get(space, "Default")) ||
        any_display(dict_get(space, "Displays"))) {
      return true;
    }
  }
  return false;
}

// Each set or append hands the child over to its parent, so the raw pointers need no free and the
// finished root alone is held by a Plist.
Plist extension_choice(plist_t old, const std::string& provider, StoreTime time) {
  plist_t choice = plist_new_dict();
  plist_dict_set_item(choice, "Configuration", plist_new_data("", 0));
  plist_dict_set_item(choice, "Files", plist_new_array());
  plist_dict_set_item(choice, "Provider", plist_new_string(provider.c_str()));
  plist_t choices = plist_new_array();
  plist_array_append_item(choices, choice);

  plist_t content = plist_new_dict();
  plist_dict_set_item(content, "Choices", choices);
  plist_t options = dict_get(dict_get(old, "Content"), "EncodedOptionValues");
  // Copied because old still owns its node and is freed when set_choice puts the new choice in its
  // place.
  plist_dict_set_item(content, "EncodedOptionValues",
                      options != nullptr ? plist_copy(options) : plist_new_string("$null"));
  plist_dict_set_item(content, "Shuffle", plist_new_string("$null"));

  Plist value(plist_new_dict());
  plist_dict_set_item(value.get(), "Content", content);
  plist_dict_set_item(value.get(), "LastSet", date_node(time));
  plist_dict_set_item(value.get(), "LastUse", date_node(time));
  return value;
}

bool set_choice(plist_t entry, const char* key, StoreTime time) {
  plist_t old = plist_dict_get_item(entry, key);
  // Leaving such a choice alone keeps its dates and tells the caller that no write is needed. The
  // entry must be a dictionary; that is not checked here.
  if (points_at_extension(old)) return false;
  Plist choice = extension_choice(old, kExtensionId, time);
  plist_dict_set_item(entry, key, choice.release());
  return true;
}

bool point_store_at_extension(plist_t root, const std::vector<std::string>& uuids, bool all,
                              StoreTime time) {
  bool changed = false;
  plist_t system_default = dict_get(root, "SystemDefault");
  Plist default_copy(is_dict(system_default) ? plist_copy(system_default) : nullptr);

  if (!uuids.empty()) {
    plist_t displays = plist_dict_get_item(root, "Displays");
    if (!is_dict(displays)) {
      displays = plist_new_dict();
      plist_dict_set_item(root, "Displays", displays);
    }
    for (const std::string& uuid : uuids) {
      plist_t entry = plist_dict_get_item(displays, uuid.c_str());
      if (!is_dict(entry)) {
        // A display not listed yet starts from the system default as it was before this call, or
        // empty without one. changed is set here because the copy may already point at the
        // extension: set_both would then report nothing, though the new entry still has to be
        // saved.
        entry = default_copy ? plist_copy(default_copy.get()) : plist_new_dict();
        if (plist_dict_get_item(entry, "Type") == nullptr) {
          plist_dict_set_item(entry, "Type", plist_new_string("individual"));
        }
        plist_dict_set_item(displays, uuid.c_str(), entry);
        changed = true;
      }
      set_both(entry, time, changed);
    }
  }

  plist_t spaces = dict_get(root, "Spaces");
  for (const std::string& key : keys_of(spaces)) {
    plist_t space = dict_get(spaces, key.c_str());
    if (!is_dict(space)) continue;
    plist_t space_default = dict_get(space, "Default");
    if (all && is_dict(space_default)) set_both(space_default, time, changed);
    plist_t space_displays = dict_get(space, "Displays");
    if (uuids.empty() || !is_dict(space_displays)) continue;
    for (const std::string& uuid : uuids) {
      // Within a space, entries are changed where they exist but not created, unlike those under
      // the root's "Displays".
      plist_t entry = dict_get(space_displays, uuid.c_str());
      if (is_dict(entry)) set_both(entry, time, changed);
    }
  }

  if (all) {
    if (is_dict(system_default)) set_both(system_default, time, changed);
    plist_t everywhere = dict_get(root, "AllSpacesAndDisplays");
    if (is_dict(everywhere)) {
      // "Desktop" is replaced only if present, while "Idle" is set even when absent.
      if (plist_dict_get_item(everywhere, "Desktop") != nullptr) {
        changed = set_choice(everywhere, "Desktop", time) | changed;
      }
      changed = set_choice(everywhere, "Idle", time) | changed;
    }
  }
  return changed;
}

bool restore_entry(plist_t entry, plist_t backup_entry) {
  bool changed = false;
  for (const char* key : {"Desktop", "Idle"}) {
    // A choice made since the install points elsewhere and is left as it is.
    if (!points_at_extension(plist_dict_get_item(entry, key))) continue;
    plist_t saved = dict_get(backup_entry, key);
    if (saved != nullptr) {
      plist_dict_set_item(entry, key, plist_copy(saved));
    } else {
      plist_dict_remove_item(entry, key);
    }
    changed = true;
  }
  return changed;
}

// It holds no "Desktop" and no "Displays", so restoring from it removes the extension's desktop
// and per-display choices and resets "Idle" in the two defaults.
Plist default_backup(StoreTime time) {
  Plist root(plist_new_dict());
  for (const char* key : {"AllSpacesAndDisplays", "SystemDefault"}) {
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "Idle", extension_choice(nullptr, "default", time).release());
    plist_dict_set_item(root.get(), key, entry);
  }
  return root;
}

Result<Plist> parse_plist(const std::string& bytes) {
  plist_t root = nullptr;
  // The length parameter has 32 bits, and the cast would cut a larger size. Such input is not
  // parsed and ends in the same error, as root is still null.
  if (bytes.size() <= UINT32_MAX) {
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  }
  if (root == nullptr) return Err("not a binary or XML property list");
  return Plist(root);
}

Result<void> write_plist_atomically(const std::string& path, plist_t root) {
  const std::size_t slash = path.rfind('/');
  const auto name = paths::file_name(path);
  if (slash == std::string::npos || !name) return Err("plist path has no parent: " + path);
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (auto made = make_dirs(parent); !made) {
    return Err(fmt::format("creating {}: {}", parent, made.error()));
  }
  // The temporary file lies beside the target so that the rename stays within one file system. For
  // Index.plist it is .Index.plist.tmp.
  const std::string tmp =
      paths::join(parent, fmt::format(".{}.tmp", text::is_utf8(*name) ? *name : "Index.plist"));

  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  if (bin == nullptr) return Err(fmt::format("writing temp plist {}: cannot encode", tmp));
  const std::string bytes(bin, length);
  plist_to_bin_free(bin);

  if (auto w = write_file(tmp, bytes, true); !w) {
    return Err(fmt::format("writing temp plist {}: {}", tmp, w.error()));
  }
  if (auto r = rename_file(tmp, path); !r)
    return Err(fmt::format("replacing {}: {}", path, r.error()));
  return {};
}

Result<bool> restore_store(const std::string& lock_dir,
                           const std::optional<std::vector<std::string>>& uuids) {
  const auto store = store_path();
  if (!store) return false;
  const std::string backup_file = backup_path(lock_dir);
  if (!is_file(*store)) {
    // No list means a full restore, after which the backup has nothing left to undo. A restore of
    // some displays keeps it.
    if (!uuids) remove_file(backup_file);
    return false;
  }
  auto bytes = read_file(*store);
  if (!bytes) return Err(fmt::format("reading {}: {}", *store, bytes.error()));
  auto root = parse_plist(*bytes);
  if (!root) return Err(fmt::format("reading {}: {}", *store, root.error()));
  if (!is_dict(root->get())) return false;
  if (!store_uses_extension(root->get())) {
    if (!uuids) remove_file(backup_file);
    return false;
  }

  Plist backup;
  if (is_file(backup_file)) {
    auto saved = read_file(backup_file);
    // An unreadable backup stops the call with the store untouched; falling back to default_backup
    // would drop the choices it holds.
    if (!saved) return Err(fmt::format("reading {}: {}", backup_file, saved.error()));
    auto parsed = parse_plist(*saved);
    if (!parsed) return Err(fmt::format("reading {}: {}", backup_file, parsed.error()));
    if (!is_dict(parsed->get())) return false;
    backup = std::move(*parsed);
  } else {
    backup = default_backup(std::chrono::system_clock::now());
  }

  plist_t r = root->get();
  plist_t b = backup.get();
  bool changed = false;
  // The defaults are restored whatever uuids holds; the list narrows the "Displays" dictionaries
  // alone.
  for (const char* key : {"AllSpacesAndDisplays", "SystemDefault"}) {
    plist_t entry = dict_get(r, key);
    if (is_dict(entry)) changed = restore_entry(entry, dict_get(b, key)) | changed;
  }
  changed = restore_displays(dict_get(r, "Displays"), dict_get(b, "Displays"), uuids) | changed;
  plist_t spaces = dict_get(r, "Spaces");
  plist_t backup_spaces = dict_get(b, "Spaces");
  for (const std::string& key : keys_of(spaces)) {
    plist_t space = dict_get(spaces, key.c_str());
    if (!is_dict(space)) continue;
    plist_t backup_space = dict_get(backup_spaces, key.c_str());
    plist_t space_default = dict_get(space, "Default");
    if (is_dict(space_default)) {
      changed = restore_entry(space_default, dict_get(backup_space, "Default")) | changed;
    }
    changed =
        restore_displays(dict_get(space, "Displays"), dict_get(backup_space, "Displays"), uuids) |
        changed;
  }

  const bool still_used = store_uses_extension(r);
  if (changed) {
    // The file is in place before the agent restarts. A failed write returns ahead of the removal
    // below, so the backup stays for another try.
    if (auto w = write_plist_atomically(*store, r); !w) return Err(w.error());
    restart_wallpaper_agent();
  }
  // After a partial restore the backup goes once no entry points at the extension; the next
  // point_store then saves a fresh one.
  if (!uuids || !still_used) remove_file(backup_file);
  return changed;
}

Result<void> point_store(const std::string& lock_dir, const std::vector<ScreenId>& screens,
                         bool covers_all, bool registered_now) {
  const auto store = store_path();
  if (!store) return Err("HOME is not set");
  // A system always has a store; ours starts as the system's default.
  if (!is_file(*store)) {
    Plist fresh = default_backup(std::chrono::system_clock::now());
    if (auto w = write_plist_atomically(*store, fresh.get()); !w) return Err(w.error());
  }
  auto bytes = read_file(*store);
  if (!bytes) return Err(fmt::format("reading {}: {}", *store, bytes.error()));
  auto root = parse_plist(*bytes);
  if (!root) return Err("parsing Index.plist: " + root.error());
  if (!is_dict(root->get())) return Err("Index.plist root is not a dictionary");

  const std::string backup_file = backup_path(lock_dir);
  // A store that already points at the extension must not become the backup, since restoring from
  // it would put the extension back. The bytes are saved as read, not encoded again.
  if (!is_file(backup_file) && !store_uses_extension(root->get())) {
    // Written under another name first: a partial file at the final path would pass is_file next
    // time and be taken for the backup.
    const std::string tmp = backup_file + ".tmp";
    if (auto w = write_file(tmp, *bytes); !w)
      return Err("writing Index.plist backup: " + w.error());
    if (auto r = rename_file(tmp, backup_file); !r) {
      return Err("saving Index.plist backup: " + r.error());
    }
  }

  const auto uuids = display_uuids(screens);
  // Without this check the call would change nothing and still report success.
  if (uuids.empty() && !covers_all)
    return Err("could not resolve display UUIDs for target screens");
  if (point_store_at_extension(root->get(), uuids, covers_all, std::chrono::system_clock::now())) {
    if (auto w = write_plist_atomically(*store, root->get()); !w) return Err(w.error());
    restart_wallpaper_agent();
  } else if (registered_now) {
    restart_wallpaper_agent();
  } else if (auto documents = extension_documents(); documents && extension_alive(*documents)) {
    post_config_changed();
  } else {
    // Without a documents folder or a running extension there is no one to take the reload notice,
    // so the agent is restarted.
    restart_wallpaper_agent();
  }
  return {};
}

}  // namespace lock_screen
