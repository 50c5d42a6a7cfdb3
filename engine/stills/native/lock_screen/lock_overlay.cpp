/*
 * Turns a timer frame into two outputs: a config for the wallpaper extension, written to disk by a
 * detached thread, and a simplified frame that the host draws over the lock screen at once.
 * set_overlay drives both and numbers each call; write_overlay compares that number with the
 * newest one after it has the lock-screen lock, so late writers drop out. The newest config is
 * also kept in memory under its own mutex, apart from the file lock, so reading it does not wait
 * for disk work.
 */
#include "engine/stills/native/lock_screen/lock_overlay.h"

#include <fmt/format.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <mutex>
#include <system_error>

#include "common/fs/paths.h"
#include "engine/panel/panel_texts.h"
#include "engine/process/native/panic.h"
#include "engine/stills/native/lock_screen/extension_mode.h"
#include "engine/stills/native/lock_screen/files.h"
#include "engine/stills/native/lock_screen/host.h"
#include "engine/stills/native/lock_screen/lock_screen.h"

namespace lock_screen {
namespace {

// Number of the newest set_overlay call; a writer holding a smaller one is out of date.
std::atomic<std::uint64_t> overlay_seq{0};  // LOCK_OVERLAY_SEQ
std::mutex last_mutex;
std::uint64_t last_seq = 0;
std::optional<ExtensionOverlayConfig> last_config;  // LAST_LOCK_OVERLAY

}  // namespace

std::string ring_color_hex(const RingColor& color) {
  // Teal is the starting value, so a custom text that does not parse simply leaves it in place.
  std::array<double, 3> rgb{0.16, 0.71, 0.66};
  switch (color.kind) {
    case RingColor::Kind::Teal:
      break;
    case RingColor::Kind::White:
      rgb = {1.0, 1.0, 1.0};
      break;
    case RingColor::Kind::Graphite:
      rgb = {0.09, 0.09, 0.11};
      break;
    case RingColor::Kind::Custom:
      if (auto parsed = overlay::hex_rgb(color.custom)) rgb = *parsed;
      break;
  }
  std::string hex = "#";
  for (double c : rgb) {
    // Channels from 0 to 1 are scaled and rounded to a byte: teal's 0.16 gives 40.8, then 41, then
    // "29", and the whole colour is "#29b5a8".
    const double scaled = std::round(std::clamp(c, 0.0, 1.0) * 255.0);
    hex += fmt::format("{:02x}", static_cast<unsigned>(std::clamp(scaled, 0.0, 255.0)));
  }
  return hex;
}

OverlayLabels overlay_labels(const OverlayFrame& frame) {
  const auto env = overlay::process_environment();
  return {panel::overlay_mode_label(frame, env), panel::overlay_phase_label(frame, env)};
}

std::optional<ExtensionOverlayConfig> overlay_config(const OverlayFrame& frame,
                                                     const OverlayLabels& labels,
                                                     const std::optional<ScreenId>& main_display) {
  if (std::holds_alternative<Overlay::Clock>(frame.overlay.variant)) return std::nullopt;
  const auto* big = std::get_if<Overlay::BigTimer>(&frame.overlay.variant);
  ExtensionOverlayConfig c;
  // A frame without a big timer is a ring; every big timer style other than Studio is sent as
  // "counter".
  c.style = big == nullptr ? "ring" : big->style == BigTimerStyle::Studio ? "studio" : "counter";
  c.ring_color_hex = ring_color_hex(frame.ring_color);
  c.dim = big == nullptr ? 0.0 : big->dim;
  c.mode_label = labels.mode;
  c.phase_label = labels.phase;
  c.phase_total_secs = frame.phase_total_secs;
  c.remaining_secs = frame.remaining_secs;
  c.ends_at_unix = frame.ends_at_unix;
  c.paused = frame.paused;
  c.focus_completed = frame.focus_completed;
  c.long_every = frame.long_every;
  c.is_study = overlay::counts_as_study(frame);

  // The frame's own target wins over the main display. An id of "0" is treated like an unknown
  // display and yields none.
  auto one_screen = [&]() -> std::optional<std::vector<ScreenId>> {
    if (frame.target_screen) return std::vector<ScreenId>{*frame.target_screen};
    if (main_display && *main_display != "0") return std::vector<ScreenId>{*main_display};
    return std::nullopt;
  };
  // `all_screens` has three states. True sets no target list, false asks for one screen, and unset
  // asks for one screen only when the frame names a target or holds a big timer; a plain ring with
  // neither keeps the default.
  if (frame.all_screens == true) {
    c.target_screens = std::nullopt;
  } else if (frame.all_screens == false) {
    c.target_screens = one_screen();
  } else if (frame.target_screen || big != nullptr) {
    c.target_screens = one_screen();
  }
  return c;
}

std::optional<OverlayFrame> saver_frame(const std::optional<OverlayFrame>& frame) {
  if (!frame || std::holds_alternative<Overlay::Clock>(frame->overlay.variant)) return std::nullopt;
  OverlayFrame drawn = *frame;
  // A Studio timer passes through unchanged. Other big timers become WithPhase but keep their dim
  // value, and what remains is drawn as a ring at the top whatever edge it had.
  if (const auto* big = std::get_if<Overlay::BigTimer>(&frame->overlay.variant)) {
    if (big->style != BigTimerStyle::Studio) {
      drawn.overlay.variant = Overlay::BigTimer{BigTimerStyle::WithPhase, big->dim};
    }
  } else {
    drawn.overlay.variant = Overlay::Ring{RingEdge::Top};
  }
  return drawn;
}

void set_overlay(const std::optional<OverlayFrame>& frame) {
  // Taken before anything else, so writers from earlier calls turn stale even while this call is
  // still building its config.
  const std::uint64_t seq = ++overlay_seq;
  std::optional<ExtensionOverlayConfig> config;
  if (frame) config = overlay_config(*frame, overlay_labels(*frame), host().main_display());
  {
    std::lock_guard lock(last_mutex);
    last_seq = seq;
    last_config = config;
  }
  try {
    // The scope is created on the calling thread, so the worker is counted before it runs. The
    // shared pointer makes the lambda copyable, which a move-only WorkerScope would prevent.
    process::spawn_named("lock-overlay", [config, seq, running = std::make_shared<WorkerScope>()] {
      write_overlay(config, seq);
    }).detach();
  } catch (const std::system_error&) {
    // The frame stays in LAST_LOCK_OVERLAY; only this write is lost.
  }
  host().show_overlay(saver_frame(frame));
}

void write_overlay(const std::optional<ExtensionOverlayConfig>& config, std::uint64_t seq) {
  const auto documents = extension_documents();
  // Without "config.json" there is nothing to update, and the writer must not create one.
  if (!documents || !is_file(paths::join(*documents, "config.json"))) return;
  std::lock_guard lock(lock_screen_lock());
  // Checked under the lock because the wait may have been long. If calls 7 and 8 both start
  // writers, 7 leaves here once 8 has been numbered, whichever gets the lock first.
  if (overlay_seq.load() != seq) return;
  ExtensionConfig current = read_extension_config(*documents);
  if (current.overlay == config) return;
  current.overlay = config;
  // The generation rises only for a real change, and the notice is posted only after the write
  // succeeded, so a reader told to reload finds the new content.
  current.raise_generation();
  if (auto w = write_extension_config(*documents, current); !w) {
    fprintf(stderr, "kestarad: lock-screen overlay update failed: %s\n", w.error().c_str());
    return;
  }
  post_config_changed();
}

std::optional<ExtensionOverlayConfig> last_lock_overlay() {
  std::lock_guard lock(last_mutex);
  return last_config;
}

}  // namespace lock_screen
