#pragma once
// The extension's reading of "config.json", which the engine writes into the extension's Documents
// directory: the records, the strict decoding, the one load, and the choice of video and fit for a
// display. No state, no lock, no log line.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ext {

// The Documents directory, asked anew on every call; none when there is none.
using DocumentsDir = std::function<std::optional<std::string>()>;

enum class FitMode { Fill, Fit, Stretch, Center };

// Exactly one of "fill", "fit", "stretch", "center"; anything else is none.
std::optional<FitMode> parse_fit_mode(std::string_view word);

struct ScreenConfig {
  std::string video;
  std::optional<std::string> fit;
  bool operator==(const ScreenConfig&) const = default;
};

struct ExtensionOverlayConfig {
  std::string style;
  std::string ring_color_hex;
  double dim = 0;
  std::string mode_label;
  std::string phase_label;
  std::uint64_t phase_total_secs = 0;
  std::uint64_t remaining_secs = 0;
  std::optional<std::uint64_t> ends_at_unix;
  bool paused = false;
  std::uint32_t focus_completed = 0;
  std::uint32_t long_every = 0;
  bool is_study = false;
  std::optional<std::vector<std::string>> target_screens;
  bool operator==(const ExtensionOverlayConfig&) const = default;
};

struct ExtensionConfig {
  std::optional<std::int64_t> version;
  std::optional<std::uint64_t> generation;
  std::optional<bool> pause_when_unlocked;
  std::optional<std::string> default_video;
  std::optional<std::string> default_fit;
  // Ordered by key bytes: the "first entry" of the video choice is the smallest key.
  std::optional<std::map<std::string, ScreenConfig>> screens;
  std::optional<ExtensionOverlayConfig> overlay;
  bool operator==(const ExtensionConfig&) const = default;
};

// The strict decoding of the file's text; the error is the reader's message.
Result<ExtensionConfig> decode_extension_config(std::string_view text);

// "config.json" in the Documents directory, decoded; none on any failure.
std::optional<ExtensionConfig> load_extension_config(const DocumentsDir& documents);

struct VideoChoice {
  std::string path;
  FitMode fit = FitMode::Fill;
  bool operator==(const VideoChoice&) const = default;
};

// The video file and fit for a display: its `screens` entry, `defaultVideo`, the first `screens`
// entry, then "video.mp4"; the first candidate that exists wins.
std::optional<VideoChoice> resolve_video_choice(const DocumentsDir& documents,
                                                const std::optional<ExtensionConfig>& config,
                                                std::optional<std::uint32_t> display_id);

}  // namespace ext
