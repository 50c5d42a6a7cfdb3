#pragma once
// Whether a video has audible sound: the beginning of its first audio track decoded to 16-bit
// PCM, looking for a sample louder than 31. Answers are kept per path in a process-wide cache
// (at most 256 entries), so each video is probed once while it stays cached. A probe runs on a
// thread of its own and asks the panel to refresh when it is done.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace audio_probe {

enum class AudioPresence : std::uint8_t {
  None,     // no audio track
  Silent,   // no sample read had a magnitude above 31
  Audible,  // some sample had
};

std::string_view to_string(AudioPresence presence);

inline constexpr std::size_t kScanLimitBytes = 2'304'000;  // 12 s of 48 kHz stereo
inline constexpr std::size_t kCacheLimit = 256;

// Blocking; decodes off the main thread.
Result<AudioPresence> probe(const std::string& path);

// None when the path is not cached; a cached entry without a presence is pending or failed.
std::optional<std::optional<AudioPresence>> cached(const std::string& path);

// Starts a probe thread for a path that is not cached yet.
void ensure_probed(const std::string& path);

// The probe thread's body: probes, prints the result line, stores it and refreshes the panel.
void probe_and_store(const std::string& path);

// What a finished probe calls to refresh the panel; set once, by the panel. Until then a probe
// refreshes nothing.
void set_panel_refresh(std::function<void()> refresh);

}  // namespace audio_probe
