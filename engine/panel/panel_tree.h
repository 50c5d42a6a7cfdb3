#pragma once
// What the panel draws, as a display list in content coordinates (points = pixels, origin top
// left, y down): boxes, labels, symbols and images in drawing order, and the hit areas on top.
// A painter renders it; the window hit-tests it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace panel {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

namespace colors {
inline constexpr Rgb kBackground{0x0B, 0x0C, 0x10};
inline constexpr Rgb kCard{0x14, 0x15, 0x1B};
inline constexpr Rgb kText{0xF3, 0xF0, 0xE9};
inline constexpr Rgb kMuted{0xAA, 0xAD, 0xBB};
inline constexpr Rgb kAccent{0xD7, 0xF8, 0x6B};
inline constexpr Rgb kAmber{0xFB, 0xBF, 0x24};
inline constexpr Rgb kRing{0x34, 0x37, 0x42};
inline constexpr Rgb kInk{0x11, 0x15, 0x0A};
inline constexpr Rgb kBadge{0x30, 0x33, 0x3D};
inline constexpr Rgb kBlack{0, 0, 0};
}  // namespace colors

struct Frame {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(double px, double py) const {
    return px >= x && px < x + w && py >= y && py < y + h;
  }
  bool operator==(const Frame&) const = default;
};

// A decoded picture, 8-bit RGBA rows without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class Weight { Medium, Semibold };

// The panel's controls, in the order the target registers them.
enum class Action {
  TogglePanel,
  PlayPause,
  Next,
  Previous,
  Shuffle,
  Restart,
  Speed,
  Favorite,
  BusyPause,
  Audio,
  TimerDiscreet,
  TimerStudy,
  TimerToggle,
  TimerSkip,
  TimerStop,
  PickScene,
  ChooseScene,
  ApplyRecent,
  OpenApp,
  OpenSettings,
  OpenLibrary,
  ToggleLogin,
  Quit,
  Tick,
  DismissPanel,
};

struct Node {
  enum class Kind { Box, Label, Symbol, Image };
  Kind kind = Kind::Box;
  Frame frame;
  Rgb color;
  double alpha = 1;   // of the fill, the text or the symbol
  double radius = 0;  // Box, Image: corner radius
  std::string text;   // Label: its text; Symbol: its name
  double size = 0;    // Label: font size; Symbol: its square's side
  Weight weight = Weight::Medium;
  bool tabular = false;                    // Label: digits of one width
  std::shared_ptr<const RgbaImage> image;  // Image: covers the frame, clipped to its corners
  int group = -1;  // nodes of one group are painted together at the group's alpha
};

struct HitArea {
  Frame frame;
  Action action;
  std::optional<int> tag;
  std::string tooltip;
  char key = 0;  // with Ctrl while the panel is open
};

struct PanelTree {
  double width = 400;
  double height = 0;  // the content height
  std::vector<Node> nodes;
  std::vector<double> group_alpha;
  std::vector<HitArea> hits;
  // Indices into `nodes` of the labels a tick rewrites; -1 when absent.
  int stats_label = -1;
  int phase_label = -1;
  int time_label = -1;

  // The texts of every label, in drawing order.
  std::vector<std::string> label_texts() const;
  // The topmost hit area at the point, if any.
  const HitArea* hit_at(double x, double y) const;
};

}  // namespace panel
