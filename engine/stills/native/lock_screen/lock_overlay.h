#pragma once
// The focus timer on the lock screen: the session's overlay frame becomes the "overlay" of the
// extension's "config.json", written by a thread of its own so the caller never waits on files;
// only the newest frame is written, and an unchanged one is neither written nor posted. The last
// overlay is also kept for the next install.

#include <optional>
#include <string>

#include "engine/core/overlay.h"
#include "engine/stills/native/lock_screen/extension_config.h"

namespace lock_screen {

struct OverlayLabels {
  std::string mode;  // upper case, in the frame's language
  std::string phase;
};

// The overlay of `frame` with its labels; none for the clock kind. `main_display` names the
// screen a big timer shows on when the frame names none.
std::optional<ExtensionOverlayConfig> overlay_config(const OverlayFrame& frame,
                                                     const OverlayLabels& labels,
                                                     const std::optional<ScreenId>& main_display);
// "#rrggbb" of the ring colour; a custom text that does not parse is teal.
std::string ring_color_hex(const RingColor& color);
// The frame's labels in its language.
OverlayLabels overlay_labels(const OverlayFrame& frame);

// The frame as the lock screen itself draws it in still mode: a ring at the top edge, a big timer
// as the counter with its phase or the studio card; none for the clock kind and for none.
std::optional<OverlayFrame> saver_frame(const std::optional<OverlayFrame>& frame);

// Remembers the frame's overlay (none removes it) and starts its writer thread.
void set_overlay(const std::optional<OverlayFrame>& frame);
// The writer: puts `config` into an existing "config.json" unless a newer call came since.
void write_overlay(const std::optional<ExtensionOverlayConfig>& config, std::uint64_t seq);
// The overlay of the newest call.
std::optional<ExtensionOverlayConfig> last_lock_overlay();

}  // namespace lock_screen
