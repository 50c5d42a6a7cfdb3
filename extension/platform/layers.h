#pragma once
// A retained layer model: plain layers, shape layers with a stroke end, text layers and the video
// display layer, in points with the origin at the lower-left corner and y upward. Changes made on
// the main queue between `Transaction::begin` and `commit` reach the screen at the outermost
// commit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "extension/platform/media.h"

namespace ext {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// The elements of a path, as recorded.
struct MoveTo {
  Point to;
};
struct LineTo {
  Point to;
};
// The arc of `radius` tangent to the line from the current point to `corner` and to the line from
// `corner` to `toward`.
struct ArcTo {
  Point corner;
  Point toward;
  double radius = 0;
};
struct CurveTo {
  Point control1;
  Point control2;
  Point to;
};
struct ClosePath {};
using PathElement = std::variant<MoveTo, LineTo, ArcTo, CurveTo, ClosePath>;

class Path {
 public:
  void move_to(Point p) { elements_.push_back(MoveTo{p}); }
  void line_to(Point p) { elements_.push_back(LineTo{p}); }
  void arc_to(Point corner, Point toward, double radius) {
    elements_.push_back(ArcTo{corner, toward, radius});
  }
  void curve_to(Point c1, Point c2, Point to) { elements_.push_back(CurveTo{c1, c2, to}); }
  void close() { elements_.push_back(ClosePath{}); }
  const std::vector<PathElement>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }

 private:
  std::vector<PathElement> elements_;
};

struct Shadow {
  Color color{0, 0, 0, 1};
  double opacity = 0;
  double radius = 3;
  Point offset{0, -3};
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  virtual ~Layer() = default;

  Rect frame;
  std::optional<Color> background;
  double corner_radius = 0;
  Shadow shadow;

  void add_sublayer(const std::shared_ptr<Layer>& layer);
  void remove_from_superlayer();
  void remove_all_sublayers();
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }

 private:
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::weak_ptr<Layer> superlayer_;
};

enum class LineCap { Butt, Round, Square };

class ShapeLayer final : public Layer {
 public:
  Path path;
  std::optional<Color> stroke;
  std::optional<Color> fill;
  double line_width = 1;
  LineCap line_cap = LineCap::Butt;
  double stroke_end = 1;
};

struct Font {
  std::string family;
  double size = 0;
  // Every digit takes the same advance.
  bool tabular_digits = false;
  friend bool operator==(const Font&, const Font&) = default;
};

class TextLayer final : public Layer {
 public:
  std::string text;
  Font font;
  double font_size = 0;
  Color foreground{1, 1, 1, 1};
  double contents_scale = 1;
  bool centered = false;
};

enum class VideoGravity { ResizeAspectFill, ResizeAspect, Resize };

class DisplayLayer final : public Layer {
 public:
  explicit DisplayLayer(std::shared_ptr<SampleBufferRenderer> renderer)
      : renderer_(std::move(renderer)) {}

  VideoGravity gravity = VideoGravity::ResizeAspect;
  void set_control_timebase(std::shared_ptr<Timebase> timebase);
  const std::shared_ptr<Timebase>& control_timebase() const { return timebase_; }
  const std::shared_ptr<SampleBufferRenderer>& renderer() const { return renderer_; }

 private:
  std::shared_ptr<SampleBufferRenderer> renderer_;
  std::shared_ptr<Timebase> timebase_;
};

// Groups layer changes; the outermost commit tells the presenters to redraw.
class Transaction {
 public:
  static void begin();
  static void set_disable_actions(bool disable);
  static void commit();
  // Pushes committed changes out at once.
  static void flush();
  // Commits so far, nested ones included.
  static std::uint64_t commits();
  // Called after every outermost commit and flush; returns a handle that unregisters on
  // destruction.
  static std::shared_ptr<void> observe(std::function<void()> on_commit);
};

class FontProvider {
 public:
  virtual ~FontProvider() = default;
  // The system user-interface font; none when the system has none.
  virtual std::optional<Font> system_ui_font(double size) const = 0;
};

// The system UI font is Pango's "system-ui".
class PangoFontProvider final : public FontProvider {
 public:
  std::optional<Font> system_ui_font(double size) const override {
    return Font{"system-ui", size, false};
  }
};

// A place another process can show: its layer tree is drawn there.
class RemoteContext {
 public:
  virtual ~RemoteContext() = default;
  virtual std::uint32_t id() const = 0;
  virtual void set_layer(std::shared_ptr<Layer> root) = 0;
};

class RemoteContextFactory {
 public:
  virtual ~RemoteContextFactory() = default;
  virtual std::shared_ptr<RemoteContext> make() = 0;
};

// Contexts that live in memory only: ids count from 1; the registry maps each id to its root.
class ContextRegistry final : public RemoteContextFactory {
 public:
  ContextRegistry();
  std::shared_ptr<RemoteContext> make() override;
  std::shared_ptr<Layer> root(std::uint32_t id) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ext
