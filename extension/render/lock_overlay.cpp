/*
 * Draws a countdown overlay as a tree of layers under host_layer, in one of three styles: ring,
 * studio or bar. sync() is the entry point for state: it stores the configuration, then either
 * rebuilds the tree or, if nothing changed, calls tick(). tick() alters just the digits and the
 * stroke ends, through layer pointers that the last rebuild left set. Both take their numbers from
 * compute_progress, so a fresh drawing and an update agree. Layer changes are grouped in
 * transactions with implicit animations off.
 */
#include "extension/render/lock_overlay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ext {

// Takes six hex digits with or without a leading '#'; another length or a foreign character gives
// the fixed teal with the caller's alpha. "#FF8000" gives 1.0, 128/255 (about 0.5) and 0.
Color parse_hex_color(std::string_view text, double alpha) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::uint32_t v = 0;
  bool ok = text.size() == 6;
  for (const char c : ok ? text : std::string_view{}) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) ok = false;
    // A bad digit counts as 0 here just to keep the conversion to unsigned in range; ok already
    // rules the result out.
    v = v * 16 + static_cast<std::uint32_t>(std::max(digit, 0));
  }
  if (!ok) return {0.16, 0.71, 0.66, alpha};
  return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, alpha};
}

Font monospaced_system_font(const FontProvider& fonts, double size) {
  Font font = fonts.system_ui_font(size).value_or(Font{"HelveticaNeue", size, false});
  // Digits of equal width keep the centred time from shifting sideways as it counts.
  font.tabular_digits = true;
  return font;
}

// Minutes are not folded into hours and may take more than two digits: 3725 seconds read "62:05".
std::string digits_text(std::uint64_t remaining) {
  return fmt::format("{:02}:{:02}", remaining / 60, remaining % 60);
}

std::string spaced_mode_label(std::string_view label) {
  // The loop below works on single bytes and would split a UTF-8 sequence, so a label with a
  // non-ASCII byte is returned as it is, neither spaced nor capitalised.
  if (std::any_of(label.begin(), label.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::string(label);
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (i > 0) out += "\xE2\x80\x8A";  // U+200A HAIR SPACE
    // A CR LF pair is kept together as one character, with no space put inside it.
    if (label[i] == '\r' && i + 1 < label.size() && label[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      continue;
    }
    const char c = label[i];
    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

LockOverlayRenderer::LockOverlayRenderer(Size size, std::shared_ptr<const FontProvider> fonts,
                                         std::shared_ptr<const Clock> clock)
    : host_layer(std::make_shared<Layer>()),
      current_size(size),
      fonts_(std::move(fonts)),
      clock_(std::move(clock)) {
  host_layer->frame = {0, 0, size.width, size.height};
}

// A running phase counts down to its end time; a paused one, or one without an end time, uses the
// stored remaining seconds. With an end at 1000, a clock at 940.7 and a phase of 1500 seconds, 60
// remain, 1440 have passed and progress is 0.96.
Progress LockOverlayRenderer::compute_progress(const ExtensionOverlayConfig& c,
                                               double wall_seconds) {
  std::uint64_t remaining = c.remaining_secs;
  if (!c.paused && c.ends_at_unix) {
    // Converting NaN or a negative value to an unsigned integer is undefined, so both count as
    // time 0.
    const double now = std::isnan(wall_seconds) || wall_seconds < 0 ? 0 : wall_seconds;
    const auto now_secs = static_cast<std::uint64_t>(std::floor(now));
    // Compared before subtracting, since the unsigned difference would wrap to a huge number once
    // the end has passed.
    remaining = *c.ends_at_unix >= now_secs ? *c.ends_at_unix - now_secs : 0;
  }
  // A length of 0 becomes 1 to avoid dividing by zero; with nothing remaining, progress is then 1.
  const std::uint64_t total = c.phase_total_secs == 0 ? 1 : c.phase_total_secs;
  const std::uint64_t elapsed = remaining >= total ? 0 : total - remaining;
  return {remaining,
          std::clamp(static_cast<double>(elapsed) / static_cast<double>(total), 0.0, 1.0)};
}

namespace {

const Color kText{0.96, 0.96, 0.97, 1.0};
const Color kSecondaryText{0.96, 0.96, 0.97, 0.78};
const Color kStudioTrack{0.96, 0.96, 0.97, 0.16};
const Color kStudioModeLabel{0.96, 0.96, 0.97, 0.84};
const Color kDotDone{0.96, 0.96, 0.97, 0.65};
const Color kDotPending{0.96, 0.96, 0.97, 0.22};

// stroke_end is the fraction of the path that is drawn, counted from its first point, so the start
// and direction of a path decide how progress grows.
std::shared_ptr<ShapeLayer> stroke_layer(Rect frame, Path path, Color stroke, double width,
                                         LineCap cap, double stroke_end = 1) {
  auto layer = std::make_shared<ShapeLayer>();
  layer->frame = frame;
  layer->path = std::move(path);
  layer->stroke = stroke;
  layer->line_width = width;
  layer->line_cap = cap;
  layer->stroke_end = stroke_end;
  return layer;
}

}  // namespace

// Adds the layer on top of those already in the host, so the order of calls is the stacking order.
// The caller keeps the returned pointer only for text that tick() must change.
std::shared_ptr<TextLayer> LockOverlayRenderer::add_text(Rect frame, const Font& font,
                                                         const Color& color, double shadow_opacity,
                                                         double shadow_radius, Point shadow_offset,
                                                         std::string text) {
  auto layer = std::make_shared<TextLayer>();
  layer->frame = frame;
  layer->contents_scale = 2.0;
  layer->centered = true;
  layer->font = font;
  layer->font_size = font.size;
  layer->foreground = color;
  layer->shadow = {{0, 0, 0, 1.0}, shadow_opacity, shadow_radius, shadow_offset};
  layer->text = std::move(text);
  host_layer->add_sublayer(layer);
  return layer;
}

// The pointers are dropped together with the layers; otherwise tick() would go on updating layers
// that are no longer in the tree, for instance after a change of style.
void LockOverlayRenderer::clear_layers() {
  host_layer->remove_all_sublayers();
  fill_layer.reset();
  digits_layer.reset();
  bar_fill_layer.reset();
}

// Replaces the whole tree, and for an empty size just clears it. It leaves current_config and
// visible alone, which are sync()'s to set.
void LockOverlayRenderer::rebuild(const ExtensionOverlayConfig& config, Size size) {
  const double w = size.width;
  const double h = size.height;
  Transaction::begin();
  Transaction::set_disable_actions(true);
  clear_layers();
  if (w > 0 && h > 0) {
    if (config.dim > 0.001) {
      auto dim = std::make_shared<Layer>();
      dim->frame = {0, 0, w, h};
      // Added first so that it lies behind the rest. The cap of 0.85 keeps what is underneath
      // faintly visible even for a dim of 1.
      dim->background = Color{0, 0, 0, std::min(config.dim, 0.85)};
      host_layer->add_sublayer(dim);
    }
    const Progress p = compute_progress(config, clock_->wall_seconds());
    const Color accent = parse_hex_color(config.ring_color_hex, 0.95);
    const Color track = parse_hex_color(config.ring_color_hex, 0.24);
    // A style name other than "ring" and "studio" falls through to the bar.
    if (config.style == "ring")
      add_ring(w, h, accent, track, p.progress);
    else if (config.style == "studio")
      add_studio(config, w, h, accent, p);
    else
      add_bar(config, w, h, accent, track, p);
  }
  Transaction::commit();
}

void LockOverlayRenderer::add_ring(double w, double h, const Color& accent, const Color& track,
                                   double progress) {
  // A host of 8 points or less has no inset edge: a ring there would need a negative corner radius.
  if (w - 8 <= 0 || h - 8 <= 0) return;
  const double min_x = 4, max_x = w - 4, min_y = 4, max_y = h - 4;
  // The radius is at most half the shorter inset side, so opposite corners cannot overlap: a host
  // 30 high gives 11, one 40 high would give 16 and is held to 14.
  const double cr = std::min(0.5 * std::min(w - 8, h - 8), 14.0);
  Path path;
  // Starts in the middle of the max_y edge and heads for max_x, so progress grows from there
  // around the border. The 4 point inset leaves room for half of the 5 point stroke.
  path.move_to({w / 2, max_y});
  path.line_to({max_x - cr, max_y});
  path.arc_to({max_x, max_y}, {max_x, max_y - cr}, cr);
  path.line_to({max_x, min_y + cr});
  path.arc_to({max_x, min_y}, {max_x - cr, min_y}, cr);
  path.line_to({min_x + cr, min_y});
  path.arc_to({min_x, min_y}, {min_x, min_y + cr}, cr);
  path.line_to({min_x, max_y - cr});
  path.arc_to({min_x, max_y}, {min_x + cr, max_y}, cr);
  path.close();
  const Rect frame{0, 0, w, h};
  host_layer->add_sublayer(stroke_layer(frame, path, track, 5, LineCap::Butt));
  fill_layer = stroke_layer(frame, path, accent, 5, LineCap::Round, progress);
  host_layer->add_sublayer(fill_layer);
}

// Sizes derive from one base length s, so the parts keep their proportions, apart from the
// minimums and maximums on strokes, glow and dots. The digits sit at the centre, with the mode
// label on the higher y side and the phase label and dots on the lower.
void LockOverlayRenderer::add_studio(const ExtensionOverlayConfig& c, double w, double h,
                                     const Color& accent, const Progress& p) {
  const double cx = w / 2, cy = h / 2;
  const double t = 0.38 * std::min(w, h);
  // Holds s between 240 and 480: a 1920 by 1080 host gives 0.38 * 1080 = 410.4, while a shorter
  // side of 500 would give 190 and is raised to 240.
  const double s = t >= 240 ? std::min(t, 480.0) : 240;
  const double r = 0.43 * s;
  // The distance of the control points at which a cubic curve closely follows a quarter circle;
  // the four curves below make up the full circle.
  const double k = 0.5522847498307936 * r;
  const double d = 0.22 * s, m = 0.046 * s, ps = 0.052 * s;
  const double track_width = std::min(std::max(0.0275 * s, 5.0), 11.0);
  const double glow = std::min(std::max(0.045 * s, 6.0), 16.0);
  const double y_phase = cy - 0.36 * d - 0.035 * s - 1.5 * ps;

  Path circle;
  circle.move_to({cx, cy + r});
  circle.curve_to({cx + k, cy + r}, {cx + r, cy + k}, {cx + r, cy});
  circle.curve_to({cx + r, cy - k}, {cx + k, cy - r}, {cx, cy - r});
  circle.curve_to({cx - k, cy - r}, {cx - r, cy - k}, {cx - r, cy});
  circle.curve_to({cx - r, cy + k}, {cx - k, cy + r}, {cx, cy + r});
  circle.close();
  const Rect frame{0, 0, w, h};
  host_layer->add_sublayer(stroke_layer(frame, circle, kStudioTrack, track_width, LineCap::Butt));
  // Slightly wider than the track, so that the track's edge does not show beside the filled part.
  fill_layer = stroke_layer(frame, circle, accent, 1.08 * track_width, LineCap::Round, p.progress);
  fill_layer->shadow = {accent, 0.4, glow, {0, 0}};
  host_layer->add_sublayer(fill_layer);

  const Font ui = fonts_->system_ui_font(m).value_or(Font{"HelveticaNeue", m, false});
  const Font phase_font = fonts_->system_ui_font(ps).value_or(Font{"HelveticaNeue", ps, false});
  digits_layer =
      add_text({cx - 0.4 * s, cy - 0.615 * d, 0.8 * s, 1.3 * d}, monospaced_system_font(*fonts_, d),
               kText, 0.6, std::max(0.08 * d, 3.0), {0, -0.03 * d}, digits_text(p.remaining));
  add_text({cx - 0.36 * s, cy + 0.36 * d + 0.045 * s, 0.72 * s, 1.45 * m}, ui, kStudioModeLabel,
           0.55, 3.5, {0, -1}, spaced_mode_label(c.mode_label));
  add_text({cx - 0.38 * s, y_phase, 0.76 * s, 1.5 * ps}, phase_font, kSecondaryText, 0.55, 3.5,
           {0, -1}, c.phase_label);

  if (c.is_study) return;
  // The lower bound of 1 also protects the modulo and the width formula below from a count of 0.
  const std::uint32_t n = std::clamp<std::uint32_t>(c.long_every, 1, 12);
  const double dot_r = std::max(0.0115 * s, 2.5);
  const double dot_d = 2 * dot_r;
  const double gap = std::max(0.032 * s, 6.0);
  // Completed rounds wrap at n: with n = 4 and 5 completed, current is 1, so the first dot is
  // done, the second has the accent colour and two are pending. At exactly 4 the row starts over.
  const std::uint32_t current = c.focus_completed % n;
  // Centres the row, which is n dots and n - 1 gaps wide. At s = 240 with four dots that is 3 *
  // 7.68 + 4 * 5.52 = 45.12, so it starts 22.56 left of the centre.
  const double x0 = cx - ((n - 1) * gap + n * dot_d) / 2;
  const double y = y_phase - 0.045 * s - dot_d;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto dot = std::make_shared<Layer>();
    dot->frame = {x0 + i * (gap + dot_d), y, dot_d, dot_d};
    dot->corner_radius = dot_r;
    dot->background = i < current ? kDotDone : i == current ? accent : kDotPending;
    host_layer->add_sublayer(dot);
  }
}

void LockOverlayRenderer::add_bar(const ExtensionOverlayConfig& c, double w, double h,
                                  const Color& accent, const Color& track, const Progress& p) {
  // The digit size f follows the host's height, with a floor of 48, and the other vertical
  // distances follow from it. A height of 1080 gives f = 330, a phase label of 99 at y = 361.8 and
  // the bar at y = 315.6.
  const double f = std::max(0.22 * h / 0.72, 48.0);
  const double ps = std::max(0.3 * f, 16.0);
  const double y_phase = 0.5 * h - 0.12 * f - 1.4 * ps;
  const double bw = 0.4 * w, bx = (w - bw) / 2, by = y_phase - 0.14 * f;
  digits_layer =
      add_text({0, 0.5 * h - 0.255 * f, w, 1.25 * f}, monospaced_system_font(*fonts_, f), kText,
               0.65, std::max(0.08 * f, 4.0), {0, -0.03 * f}, digits_text(p.remaining));
  add_text({0, y_phase, w, 1.4 * ps},
           fonts_->system_ui_font(ps).value_or(Font{"HelveticaNeue", ps, false}), kSecondaryText,
           0.55, 4, {0, -1.5}, c.phase_label);
  Path bar;
  // The path is in the layer's own coordinates; the frame moves it to bx, by. Progress grows from
  // x = 0 towards bw.
  bar.move_to({0, 0});
  bar.line_to({bw, 0});
  const Rect frame{bx, by, bw, 6};
  host_layer->add_sublayer(stroke_layer(frame, bar, track, 6, LineCap::Round));
  bar_fill_layer = stroke_layer(frame, bar, accent, 6, LineCap::Round, p.progress);
  host_layer->add_sublayer(bar_fill_layer);
}

void LockOverlayRenderer::sync(const std::optional<ExtensionOverlayConfig>& config,
                               bool should_show) {
  const auto next = should_show ? config : std::nullopt;
  if (next) {
    const bool was_visible = visible;
    const auto old = std::move(current_config);
    // Stored before drawing, because tick() reads current_config and not an argument.
    current_config = next;
    visible = true;
    // An equal configuration that is already on screen needs just new numbers. A first showing or
    // a changed field rebuilds, since colours, labels and layout are set nowhere else.
    if (was_visible && old == next)
      tick();
    else
      rebuild(*next, current_size);
    return;
  }
  // The second test also clears layers that are present while visible is false.
  if (visible || !host_layer->sublayers().empty()) {
    Transaction::begin();
    Transaction::set_disable_actions(true);
    clear_layers();
    Transaction::commit();
  }
  current_config.reset();
  visible = false;
}

// Does nothing while hidden. The time is read afresh from the clock, so late or skipped ticks do
// not add up to an error.
void LockOverlayRenderer::tick() {
  if (!visible || !current_config) return;
  const Progress p = compute_progress(*current_config, clock_->wall_seconds());
  Transaction::begin();
  Transaction::set_disable_actions(true);
  // Which pointers are set depends on the style: the ring has no digits, and only the bar uses
  // bar_fill_layer.
  if (digits_layer) digits_layer->text = digits_text(p.remaining);
  if (fill_layer) fill_layer->stroke_end = p.progress;
  if (bar_fill_layer) bar_fill_layer->stroke_end = p.progress;
  Transaction::commit();
}

}  // namespace ext
