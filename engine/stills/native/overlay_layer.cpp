/*
 * Turns the state of a timer into drawable shapes for one screen. apply takes a frame and
 * detaches, updates the present Tree or builds a new one; the Tree holds the frame, the texts and
 * a Sweep, which shapes_of and paint read for a given moment. Progress moves by the clock between
 * frames, because the Sweep is evaluated at drawing time. Hosts that want steady redrawing
 * register in one shared table, and a single ticker runs while it has entries.
 */
#include "engine/stills/native/overlay_layer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "engine/core/config.h"
#include "engine/panel/panel_texts.h"
#include "engine/process/native/main_thread.h"
#include "engine/stills/native/workspace.h"
#include "os/api/backend.h"

namespace overlay_layer {
namespace {

using os::Rgba;
using os::Shape;

constexpr Rgba kWarmWhite{243.0 / 255, 240.0 / 255, 233.0 / 255, 1};
constexpr Rgba kBlack{0, 0, 0, 1};

Rgba with_alpha(Rgba colour, double alpha) {
  colour.a = alpha;
  return colour;
}

Rgba ring_rgb(const RingColor& colour) {
  switch (colour.kind) {
    case RingColor::Kind::White:
      return {1, 1, 1, 1};
    case RingColor::Kind::Graphite:
      return {0.09, 0.09, 0.11, 1};
    case RingColor::Kind::Custom:
      // A custom colour that hex_rgb cannot read leaves the switch as Teal does and gets the
      // colour at the end.
      if (const auto rgb = overlay::hex_rgb(colour.custom))
        return {(*rgb)[0], (*rgb)[1], (*rgb)[2], 1};
      break;
    case RingColor::Kind::Teal:
      break;
  }
  return {0.16, 0.71, 0.66, 1};
}

// The track's and the progress stroke's alpha for a ring colour.
double track_alpha(const RingColor& colour) {
  switch (colour.kind) {
    case RingColor::Kind::White:
      return 0.18;
    case RingColor::Kind::Graphite:
      return 0.3;
    default:
      return 0.28;
  }
}
double progress_alpha(const RingColor& colour) {
  switch (colour.kind) {
    case RingColor::Kind::White:
      return 0.9;
    case RingColor::Kind::Graphite:
      return 0.85;
    default:
      return 0.95;
  }
}

// Whatever is not a BigTimer comes out as Edge, even a Clock. apply turns Clock frames away
// through targets before a tree is built, which matters because edge_shapes takes the Ring with
// std::get, and that throws on another variant.
Form form_of(const Overlay& overlay) {
  if (const auto* big = std::get_if<Overlay::BigTimer>(&overlay.variant))
    return big->style == BigTimerStyle::Studio ? Form::Studio : Form::Counter;
  return Form::Edge;
}

double dim_of(const OverlayFrame& frame) {
  const auto* big = std::get_if<Overlay::BigTimer>(&frame.overlay.variant);
  return big ? big->dim : 0;
}

// The drawing rectangle: the host without the insets, or the whole host when too little is left.
os::Rect drawing_rect(const os::Rect& h, const ScreenInsets& in) {
  // y grows upwards, so the bottom inset moves the origin while the top one just shortens the
  // height: a 1440x900 host at 0,0 with 25 above and 70 below gives y 70 and height 805.
  const os::Rect r{h.x + in.left, h.y + in.bottom, h.width - in.left - in.right,
                   h.height - in.top - in.bottom};
  return r.width <= 1.0 || r.height <= 1.0 ? h : r;
}

Shape line(double x0, double y0, double x1, double y1, double width, Rgba colour, double end) {
  Shape s;
  s.kind = Shape::Kind::Line;
  s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1;
  s.line_width = width;
  s.color = colour;
  s.stroke_end = end;
  return s;
}

Shape text(const std::string& content, os::Rect rect, double size, double weight, bool tabular,
           Rgba colour, std::optional<os::Shadow> shadow) {
  Shape s;
  s.kind = Shape::Kind::Text;
  s.text = content;
  s.rect = rect;
  s.font_size = size;
  s.weight = weight;
  s.tabular_digits = tabular;
  s.color = colour;
  s.shadow = shadow;
  return s;
}

Shape dim_rect(const os::Rect& host, double dim) {
  Shape s;
  s.kind = Shape::Kind::Rect;
  s.rect = host;
  s.color = with_alpha(kBlack, dim);
  return s;
}

os::Shadow shadow(Rgba colour, double opacity, double radius, double dx, double dy) {
  return os::Shadow{colour, opacity, radius, dx, dy};
}

void edge_shapes(const Tree& tree, double end, std::vector<Shape>& out) {
  const os::Rect r = drawing_rect(tree.host, tree.insets);
  const RingEdge edge = std::get<Overlay::Ring>(tree.frame.overlay.variant).edge;
  const double maxx = r.x + r.width, maxy = r.y + r.height;
  // 2.5 is half the stroke width of 5, so the bar lies flush with the edge: with maxy 900 the top
  // line runs at 897.5 and covers 895 to 900. The order of the end points sets the filling
  // direction, left to right or bottom to top.
  std::array<double, 4> p{};
  switch (edge) {
    case RingEdge::Top:
      p = {r.x + 2.5, maxy - 2.5, maxx - 2.5, maxy - 2.5};
      break;
    case RingEdge::Bottom:
      p = {r.x + 2.5, r.y + 2.5, maxx - 2.5, r.y + 2.5};
      break;
    case RingEdge::Left:
      p = {r.x + 2.5, r.y + 2.5, r.x + 2.5, maxy - 2.5};
      break;
    case RingEdge::Right:
      p = {maxx - 2.5, r.y + 2.5, maxx - 2.5, maxy - 2.5};
      break;
  }
  const Rgba ring = ring_rgb(tree.frame.ring_color);
  out.push_back(
      line(p[0], p[1], p[2], p[3], 5, with_alpha(ring, track_alpha(tree.frame.ring_color)), 1));
  out.push_back(line(p[0], p[1], p[2], p[3], 5,
                     with_alpha(ring, progress_alpha(tree.frame.ring_color)), end));
}

void counter_shapes(const Tree& tree, double end, std::vector<Shape>& out) {
  const os::Rect r = drawing_rect(tree.host, tree.insets);
  const double dim = dim_of(tree.frame);
  const bool with_phase =
      std::get<Overlay::BigTimer>(tree.frame.overlay.variant).style == BigTimerStyle::WithPhase;
  if (dim > 0) out.push_back(dim_rect(tree.host, dim));
  // The layout follows from the height: 900 gives f 275, y 312.5, y2 379.875 and the bar at
  // 250.625. The floor of 1 keeps the font from vanishing on a tiny rectangle.
  const double f = std::max(0.22 * r.height / 0.72, 1.0);
  const double y = r.y + r.height * 0.5 - f * 0.5;
  out.push_back(text(tree.time_text, {r.x, y, r.width, 1.3 * f}, f, 0.35, true, {1, 1, 1, 1},
                     shadow(kBlack, 0.55, std::max(0.04 * f, 2.0), 0, -0.02 * f)));
  const double y2 = y + 0.255 * f - 0.12 * f + 0.11 * f;
  if (with_phase) {
    const double p = 0.3 * f;
    out.push_back(text(tree.phase_text, {r.x, y2 - 2 * p, r.width, 2 * p}, p, 0.35, true,
                       {1, 1, 1, 0.92}, shadow(kBlack, 0.5, 4, 0, -1)));
  }
  const double by = y2 - 0.47 * f;
  // The bar takes the middle 40 percent of the width: 432 to 1008 when r starts at 0 and is 1440
  // wide.
  const double x0 = r.x + (r.width - 0.4 * r.width) * 0.5;
  const double x1 = r.x + (0.4 * r.width + r.width) * 0.5;
  if (with_phase) {
    out.push_back(line(x0, by, x1, by, 6, {1, 1, 1, 0.25}, 1));
    out.push_back(line(x0, by, x1, by, 6, {1, 1, 1, 0.9}, end));
  }
}

void studio_shapes(const Tree& tree, double end, std::vector<Shape>& out) {
  const os::Rect r = drawing_rect(tree.host, tree.insets);
  const OverlayFrame& frame = tree.frame;
  const double dim = dim_of(frame);
  const bool no_dim = dim == 0;
  // The ring, texts and dots scale with m: a shorter side of 1000 gives 380, a radius of 163.4 and
  // a time font of 83.6. The limits take over below about 632 and above about 1263.
  const double m = std::min(std::max(0.38 * std::min(r.width, r.height), 240.0), 480.0);
  const double cx = r.x + 0.5 * r.width, cy = r.y + 0.5 * r.height;
  const double t = 0.22 * m, s = 0.046 * m, q = 0.052 * m;
  const Rgba ring = ring_rgb(frame.ring_color);
  if (dim > 0) out.push_back(dim_rect(tree.host, dim));
  const double w = std::min(std::max(0.0275 * m, 5.0), 11.0);
  Shape track;
  track.kind = Shape::Kind::Circle;
  track.x0 = cx, track.y0 = cy, track.radius = 0.43 * m;
  track.line_width = w;
  track.color = with_alpha(kWarmWhite, 0.16);
  if (no_dim) track.shadow = shadow(kBlack, 0.35, 4, 0, -1);
  out.push_back(track);
  // Copied so that centre and radius match the track; the rest is set anew. Pausing multiplies the
  // alpha by 0.6, which takes teal from 0.95 to 0.57.
  Shape progress = track;
  progress.line_width = 1.08 * w;
  progress.color = with_alpha(ring, progress_alpha(frame.ring_color) * (frame.paused ? 0.6 : 1.0));
  progress.shadow = shadow(with_alpha(ring, 0.9), 0.4 * (frame.paused ? 0.6 : 1.0),
                           std::min(std::max(0.045 * m, 6.0), 16.0), 0, 0);
  progress.stroke_end = end;
  out.push_back(progress);
  const double label_shadow = no_dim ? 0.58 : 0.4;
  out.push_back(text(tree.mode_text, {cx - 0.36 * m, cy + 0.36 * t + 0.045 * m, 0.72 * m, 1.45 * s},
                     s, 0.4, false, with_alpha(kWarmWhite, 0.84),
                     shadow(kBlack, label_shadow, 3.5, 0, -1)));
  out.push_back(text(tree.time_text, {cx - 0.4 * m, cy - 0.615 * t, 0.8 * m, 1.3 * t}, t, 0.35,
                     true, kWarmWhite,
                     shadow(kBlack, no_dim ? 0.62 : 0.45, std::max(0.08 * t, 3.0), 0, -0.03 * t)));
  const double yq = cy - 0.36 * t - 0.035 * m - 1.5 * q;
  out.push_back(text(tree.phase_text, {cx - 0.38 * m, yq, 0.76 * m, 1.5 * q}, q, 0.23, false,
                     with_alpha(kWarmWhite, 0.88), shadow(kBlack, label_shadow, 3.5, 0, -1)));
  // The dots come last, so this return leaves out nothing else.
  if (overlay::counts_as_study(frame)) return;
  // With 0 no dot is drawn: n - 1.0 is computed as a double and cannot wrap, and the loop does not
  // run.
  const std::uint32_t n = std::min<std::uint32_t>(tree.long_every, 12);
  const double d = std::min(std::max(0.03 * m, 6.0), 11.0);
  // A dot is d wide and the gap 0.85 d, hence the step of 1.85 d below. Four dots of 10 take 40 +
  // 25.5 = 65.5, so the row starts 32.75 left of the centre.
  const double x = cx - ((n - 1.0) * 0.85 * d + n * d) * 0.5;
  const double dy = yq - 0.018 * m - d;
  for (std::uint32_t i = 0; i < n; ++i) {
    const bool done = i < std::min(tree.focus_completed, n);
    Shape dot;
    dot.kind = Shape::Kind::Dot;
    dot.rect = {x + i * 1.85 * d, dy, d, d};
    dot.radius = d / 2;
    dot.border_width = 1;
    dot.color = done ? with_alpha(ring, 0.96) : with_alpha(kWarmWhite, 0.22);
    dot.border = with_alpha(ring, done ? 1.0 : 0.45);
    if (no_dim) dot.shadow = shadow(kBlack, 0.4, 2, 0, -1);
    out.push_back(dot);
  }
}

}  // namespace

// Moves linearly from its start value to 1: starting at 0.25 with a duration of 900 seconds, it
// stands at 0.625 after 450. The clamp holds it at 1 when the next frame is late, and at the start
// value when now lies before started.
double Sweep::at(Clock::time_point now) const {
  if (!running()) return from;
  const double elapsed = std::chrono::duration<double>(now - started).count();
  return std::clamp(from + (1 - from) * elapsed / duration_secs, from, 1.0);
}

// With 1125 of 1500 seconds left it starts at 0.25 and takes 1125 seconds. A total of 0 counts as
// complete. When left exceeds total, the test avoids an unsigned wrap: the start is 0 and the
// duration is total. Paused and finished frames keep a duration of 0.
Sweep sweep(const OverlayFrame& frame, Clock::time_point now) {
  const std::uint64_t total = frame.phase_total_secs, left = frame.remaining_secs;
  const double e =
      total == 0 ? 1.0
                 : std::min(1.0, static_cast<double>(left > total ? 0 : total - left) / total);
  Sweep result{e, now, 0};
  if (total > 0 && left > 0 && e < 1 && !frame.paused)
    result.duration_secs = static_cast<double>(std::min(total, left));
  return result;
}

// all_screens has three states: true takes every screen, and unset does so for a Ring alone. In
// the other cases target_screen decides, with default_target used when the frame names none; with
// neither, no screen matches.
bool targets(const OverlayFrame& frame, const ScreenId& screen,
             const std::optional<ScreenId>& default_target) {
  if (std::holds_alternative<Overlay::Clock>(frame.overlay.variant)) return false;
  if (frame.all_screens == true) return true;
  if (!frame.all_screens && std::holds_alternative<Overlay::Ring>(frame.overlay.variant))
    return true;
  if (frame.target_screen) return *frame.target_screen == screen;
  return default_target && *default_target == screen;
}

// Minutes are not split into hours: 3725 seconds give 62:05 and 6000 give 100:00.
std::string time_text(std::uint64_t remaining_secs) {
  return fmt::format("{:02}:{:02}", remaining_secs / 60, remaining_secs % 60);
}

// Puts a hair space between characters, so FOCUS gains four. Bytes of the form 10xxxxxx stay with
// the byte before them, since a space inside a UTF-8 sequence would break the character.
std::string spaced(const std::string& label) {
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < label.size();) {
    std::size_t n = 1;
    while (i + n < label.size() && (static_cast<unsigned char>(label[i + n]) & 0xC0) == 0x80) ++n;
    characters.push_back(label.substr(i, n));
    i += n;
  }
  if (characters.size() < 2) return label;
  std::string out = characters.front();
  for (std::size_t i = 1; i < characters.size(); ++i) out += "\u200A" + characters[i];
  return out;
}

std::string phase_label(const OverlayFrame& frame) {
  return panel::overlay_phase_label(frame, overlay::process_environment());
}

std::string mode_label(const OverlayFrame& frame) {
  return panel::overlay_mode_label(frame, overlay::process_environment());
}

// Measures the gaps between the full and the visible frame: 1440x900 at 0,0 with a visible
// 1440x805 at 0,70 gives 25 above and 70 below. Negative or non-finite gaps become 0, so they
// cannot push the drawing rectangle beyond the host.
ScreenInsets screen_insets(const ScreenId& screen) {
  const auto screens = os::backend().screens->screens();
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (workspace::screen_id_of(screens[i], i) != screen) continue;
    const auto visible = os::backend().screens->visible_frame(screens[i]);
    if (!visible) return {};
    const os::Rect& f = screens[i].frame;
    const os::Rect& v = *visible;
    auto clean = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    return {clean((f.y + f.height) - (v.y + v.height)), clean(v.y - f.y), clean(v.x - f.x),
            clean((f.x + f.width) - (v.x + v.width))};
  }
  return {};
}

void OverlayAttachment::apply(const os::Rect& host, const ScreenInsets& insets,
                              const std::optional<OverlayFrame>& frame, const ScreenId& screen,
                              const std::optional<ScreenId>& default_target,
                              Clock::time_point now) {
  if (!frame || !targets(*frame, screen, default_target)) {
    detach();
    return;
  }
  if (tree_) {
    const AnimationId next = overlay::animation_id(*frame);
    // While this holds, the tree is kept and its sweep can run on. long_every counts for Studio
    // because it sets the number of dots; look is a floating-point value and so is compared with a
    // tolerance.
    const bool same_look = next.overlay_kind == tree_->animation.overlay_kind &&
                           std::abs(next.look - tree_->animation.look) < 1e-9 &&
                           insets == tree_->insets &&
                           (tree_->form != Form::Studio || frame->long_every == tree_->long_every);
    if (same_look) {
      update(*frame, now);
      return;
    }
  }
  build(host, insets, *frame, now);
}

// Each build takes the next generation number, which tells a new tree from an updated one. The
// closing update fills in the texts; as the animation id comes from the same frame, it does not
// start the sweep again.
void OverlayAttachment::build(const os::Rect& host, const ScreenInsets& insets,
                              const OverlayFrame& frame, Clock::time_point now) {
  Tree tree;
  tree.form = form_of(frame.overlay);
  tree.host = host;
  tree.insets = insets;
  tree.animation = overlay::animation_id(frame);
  tree.long_every = frame.long_every;
  tree.frame = frame;
  tree.progress = sweep(frame, now);
  tree.generation = ++builds_;
  tree_ = std::move(tree);
  update(frame, now);
}

// Needs a tree: apply tests for one first, and build has just set it. The sweep restarts when the
// animation id differs; otherwise it runs on by the clock instead of jumping to the whole seconds
// of each frame.
void OverlayAttachment::update(const OverlayFrame& frame, Clock::time_point now) {
  Tree& tree = *tree_;
  const AnimationId next = overlay::animation_id(frame);
  const bool restart = next != tree.animation;
  tree.animation = next;
  tree.frame = frame;
  if (restart) tree.progress = sweep(frame, now);
  const std::string time = time_text(frame.remaining_secs);
  const std::string phase = phase_label(frame);
  const std::string mode =
      tree.form == Form::Studio ? spaced(mode_label(frame)) : mode_label(frame);
  if (time == tree.time_text && phase == tree.phase_text && mode == tree.mode_text &&
      frame.focus_completed == tree.focus_completed)
    return;
  tree.time_text = time;
  tree.phase_text = phase;
  tree.mode_text = mode;
  tree.focus_completed = frame.focus_completed;
}

std::vector<os::Shape> shapes_of(const Tree& tree, Clock::time_point now) {
  std::vector<os::Shape> shapes;
  // Read once, so that all shapes of one picture show the same moment.
  const double end = tree.progress.at(now);
  switch (tree.form) {
    case Form::Edge:
      edge_shapes(tree, end, shapes);
      break;
    case Form::Counter:
      counter_shapes(tree, end, shapes);
      break;
    case Form::Studio:
      studio_shapes(tree, end, shapes);
      break;
  }
  return shapes;
}

os::OverlayImage paint(const OverlayAttachment& attachment, double scale, Clock::time_point now) {
  const auto& tree = attachment.tree();
  if (!tree) return {};
  const auto shapes = shapes_of(*tree, now);
  return os::paint_shapes(shapes, os::shapes_bounds(shapes, tree->host), tree->host, scale);
}

namespace {
// Created on first use and keyed by the host's address. It has no lock, so calls from several
// threads at once are not allowed.
std::map<const void*, std::function<void()>>& repainting() {
  static std::map<const void*, std::function<void()>> hosts;
  return hosts;
}
}  // namespace

void keep_repainting(const void* key, std::function<void()> repaint) {
  // Must be read before the insertion, after which the table is not empty. Later hosts join the
  // running ticker, and a known key gets its repaint function replaced.
  const bool first = repainting().empty();
  repainting()[key] = std::move(repaint);
  if (first)
    main_thread::set_ticker([] {
      // A repaint may stop its own host's repainting.
      auto hosts = repainting();
      for (auto& [host, repaint] : hosts) repaint();
    });
}

void stop_repainting(const void* key) {
  // The ticker goes with the last host. Testing the erase count keeps a call with an unknown key
  // from clearing it again.
  if (repainting().erase(key) > 0 && repainting().empty()) main_thread::set_ticker({});
}

std::vector<os::Shape> OverlayAttachment::shapes(Clock::time_point now) const {
  if (!tree_) return {};
  return shapes_of(*tree_, now);
}

}  // namespace overlay_layer
