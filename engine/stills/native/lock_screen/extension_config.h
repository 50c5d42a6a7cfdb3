#pragma once
// The wallpaper extension's files in its Documents folder: "config.json", which the engine writes
// (which video each screen plays, the fallback video, the timer overlay), and "runtime.json", which
// the extension writes and from which the engine learns whether it is live. Nothing here locks:
// callers hold the lock-screen lock from the read to the notification.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"

namespace lock_screen {

inline constexpr const char* kExtensionId = "app.corvane.ui.wallpaper-extension";

struct ExtensionScreenConfig {
  std::string video;               // "media/<staged name>", relative to the Documents folder
  std::optional<std::string> fit;  // never set by the engine; kept when found

  bool operator==(const ExtensionScreenConfig&) const = default;
};

struct ExtensionOverlayConfig {
  std::string style;           // "ring", "counter" or "studio"
  std::string ring_color_hex;  // "#rrggbb", lower case
  double dim = 0.0;
  std::string mode_label;
  std::string phase_label;
  std::uint64_t phase_total_secs = 0;
  std::uint64_t remaining_secs = 0;
  std::optional<std::uint64_t> ends_at_unix;
  bool paused = false;
  std::uint32_t focus_completed = 0;
  std::uint32_t long_every = 0;
  bool is_study = false;
  std::optional<std::vector<ScreenId>> target_screens;  // none: every screen

  bool operator==(const ExtensionOverlayConfig&) const = default;
};

struct ExtensionConfig {
  std::uint32_t version = 1;
  std::uint64_t generation = 0;
  bool pause_when_unlocked = true;
  std::optional<std::string> default_video;
  std::optional<std::string> default_fit;
  std::map<ScreenId, ExtensionScreenConfig> screens;  // by the key's bytes: "10" before "2"
  std::optional<ExtensionOverlayConfig> overlay;

  bool operator==(const ExtensionConfig&) const = default;

  // generation + 1, staying at the largest value.
  void raise_generation();
};

// The extension's Documents folder; none without a data folder.
std::optional<std::string> extension_documents();

// "config.json" of `documents`; the default config when it is missing or unreadable in any way.
ExtensionConfig read_extension_config(const std::string& documents);
// The file's text: pretty JSON, members in order, absent optionals left out, no final newline.
Result<std::string> extension_config_text(const ExtensionConfig& config);
// Writes "config.json.tmp" and renames it over "config.json".
Result<void> write_extension_config(const std::string& documents, const ExtensionConfig& config);

// The extension's "runtime.json" shows it drawing (`active` not 0) as a process that exists.
bool extension_alive(const std::string& documents);

}  // namespace lock_screen
