#pragma once
// The focus timer's overlay for one window, as a list of shapes (points, y up, in the host
// rectangle's coordinates) that the host paints into one image. `OverlayAttachment` keeps what the
// window shows: the look it was built for, the texts last written, the dots' completed count and
// the progress sweep, and decides per frame whether the window shows the overlay at all, whether
// the look must be built again, or whether only texts and the sweep change. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/overlay.h"
#include "os/api/geometry.h"
#include "os/api/layers.h"

namespace overlay_layer {

// How far a screen's usable area lies inside it, in points.
struct ScreenInsets {
  double top = 0, bottom = 0, left = 0, right = 0;

  bool operator==(const ScreenInsets&) const = default;
};

// The insets of the screen's usable area; zeros for a screen that is not connected. Main thread.
ScreenInsets screen_insets(const ScreenId& screen);

// The three looks.
enum class Form { Edge, Counter, Studio };

using Clock = std::chrono::steady_clock;

// The progress sweep: the stroke runs from `from` at `started` to 1 over `duration`, or stays at
// `from` when it does not run.
struct Sweep {
  double from = 1;
  Clock::time_point started;
  double duration_secs = 0;  // 0: static
  bool running() const { return duration_secs > 0; }
  // The stroke end at `now`.
  double at(Clock::time_point now) const;
};

// The sweep for a frame: T = phase_total_secs, S = remaining_secs.
Sweep sweep(const OverlayFrame& frame, Clock::time_point now);

// Whether a window on `screen` shows the frame's overlay.
bool targets(const OverlayFrame& frame, const ScreenId& screen,
             const std::optional<ScreenId>& default_target);

// "MM:SS" of `remaining_secs`; minutes are not capped.
std::string time_text(std::uint64_t remaining_secs);
// The label with U+200A HAIR SPACE between every two characters.
std::string spaced(const std::string& label);
// The phase label and the upper-cased mode label of the frame's language.
std::string phase_label(const OverlayFrame& frame);
std::string mode_label(const OverlayFrame& frame);

// What one built overlay shows.
struct Tree {
  Form form = Form::Edge;
  os::Rect host;
  ScreenInsets insets;
  AnimationId animation;
  std::uint32_t long_every = 0;
  OverlayFrame frame;  // the frame last applied
  std::string time_text, phase_text, mode_text;
  std::uint32_t focus_completed = 4294967295u;
  Sweep progress;
  std::uint64_t generation = 0;  // changes with every build
};

class OverlayAttachment {
 public:
  // Builds, updates or empties the attachment for `frame` on a window of `screen`.
  void apply(const os::Rect& host, const ScreenInsets& insets,
             const std::optional<OverlayFrame>& frame, const ScreenId& screen,
             const std::optional<ScreenId>& default_target, Clock::time_point now);
  void detach() { tree_.reset(); }

  const std::optional<Tree>& tree() const { return tree_; }
  // Whether the picture changes with time alone (a running sweep).
  bool animating() const { return tree_ && tree_->progress.running(); }
  // The shapes at `now`; none when empty.
  std::vector<os::Shape> shapes(Clock::time_point now) const;

 private:
  void build(const os::Rect& host, const ScreenInsets& insets, const OverlayFrame& frame,
             Clock::time_point now);
  void update(const OverlayFrame& frame, Clock::time_point now);

  std::optional<Tree> tree_;
  std::uint64_t builds_ = 0;
};

// The shapes of a tree at `now`.
std::vector<os::Shape> shapes_of(const Tree& tree, Clock::time_point now);

// The attachment's picture at `now` for a host of `scale` device pixels per point; an empty
// picture when it shows nothing.
os::OverlayImage paint(const OverlayAttachment& attachment, double scale, Clock::time_point now);

// Main thread: runs `repaint` about once a second while it is kept under `key` (one per host), so
// running sweeps move without per-frame drawing. Keeping a second one under a key replaces it.
void keep_repainting(const void* key, std::function<void()> repaint);
void stop_repainting(const void* key);

}  // namespace overlay_layer
