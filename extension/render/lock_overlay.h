#pragma once
// The focus-timer overlay drawn over the wallpaper: the layout for one set of settings at one
// size (`rebuild`), the countdown arithmetic, and when the drawing is rebuilt, ticked or cleared
// (`sync`, `tick`). Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "extension/files/config.h"
#include "extension/platform/clock.h"
#include "extension/platform/layers.h"

namespace ext {

// An optional "#" and exactly six hex digits; anything else gives the fallback (0.16, 0.71, 0.66).
Color parse_hex_color(std::string_view text, double alpha);

// The system UI font (else "HelveticaNeue") at `size`, with monospaced digits.
Font monospaced_system_font(const FontProvider& fonts, double size);

// "%02llu:%02llu" of minutes and seconds; no hour field.
std::string digits_text(std::uint64_t remaining);

// ASCII labels upper-cased with a hair space between characters (CRLF counts as one); others as is.
std::string spaced_mode_label(std::string_view label);

struct Progress {
  std::uint64_t remaining = 0;
  double progress = 0;
};

class LockOverlayRenderer {
 public:
  LockOverlayRenderer(Size size, std::shared_ptr<const FontProvider> fonts,
                      std::shared_ptr<const Clock> clock);

  static Progress compute_progress(const ExtensionOverlayConfig& config, double wall_seconds);

  // Discards the drawing and draws `config` at `size`; one transaction.
  void rebuild(const ExtensionOverlayConfig& config, Size size);
  void sync(const std::optional<ExtensionOverlayConfig>& config, bool should_show);
  void tick();

  const std::shared_ptr<Layer> host_layer;
  std::optional<ExtensionOverlayConfig> current_config;
  Size current_size;
  bool visible = false;
  std::shared_ptr<ShapeLayer> fill_layer;
  std::shared_ptr<TextLayer> digits_layer;
  std::shared_ptr<ShapeLayer> bar_fill_layer;

 private:
  void clear_layers();
  void add_ring(double w, double h, const Color& accent, const Color& track, double progress);
  void add_studio(const ExtensionOverlayConfig& c, double w, double h, const Color& accent,
                  const Progress& p);
  void add_bar(const ExtensionOverlayConfig& c, double w, double h, const Color& accent,
               const Color& track, const Progress& p);
  std::shared_ptr<TextLayer> add_text(Rect frame, const Font& font, const Color& color,
                                      double shadow_opacity, double shadow_radius,
                                      Point shadow_offset, std::string text);

  std::shared_ptr<const FontProvider> fonts_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace ext
