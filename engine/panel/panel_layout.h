#pragma once
// The panel's layout: `build_panel` turns one model into a `PanelTree` (a 400-wide dark column of
// cards and rows), measuring text through an injected `TextMeasurer`. Also the title and subtitle
// of a wallpaper item and the status line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/panel/panel_model.h"
#include "engine/panel/panel_texts.h"
#include "engine/panel/panel_tree.h"
#include "engine/panel/thumbnails.h"

namespace panel {

struct TextSize {
  double w = 0, h = 0;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual TextSize measure(std::string_view text, double size, Weight weight, bool tabular) = 0;
};

// Text measured without fonts: 0.55 × size wide per character, 1.2 × size high. For runs that
// have no display (the simulator) and for tests.
class ApproximateMeasurer final : public TextMeasurer {
 public:
  TextSize measure(std::string_view text, double size, Weight weight, bool tabular) override;
};

// The sound verdict of a video: no track, silent, audible, or not known (failed or not probed).
enum class AudioVerdict { NoTrack, Silent, Audible, Unknown };

struct LayoutSources {
  TextMeasurer& measurer;
  // The picture shown for an item, none when it has none.
  std::function<std::optional<std::string>(const WallpaperItem&)> picture_source;
  // The thumbnail of a picture for a pixel box, none when it cannot be decoded.
  std::function<std::optional<Thumbnail>(const std::string& path, int box_w, int box_h)> thumbnail;
  std::function<AudioVerdict(const std::string& path)> audio;
  overlay::Environment env;
  std::function<std::uint64_t()> now_unix;
};

inline constexpr std::string_view kStatsPlaceholder = "CPU: … · RAM: … MB";

// (title, subtitle) of an item; `pixel_height` when the hero picture's height is known.
std::pair<std::string, std::string> item_texts(
    const std::optional<WallpaperItem>& item, std::optional<std::int64_t> pixel_height,
    const TextTable& texts, const std::vector<std::pair<std::string, std::string>>& titles);

// "v" and the version without a final ".0": "v0.2" for 0.2.0.
std::string version_label(std::string_view version);

// The stats card's status line; while something plays, its decoding is named only when it runs
// in hardware.
std::string_view status_line(const PanelModel& model, const TextTable& texts);

PanelTree build_panel(const PanelModel& model, bool login, const LayoutSources& sources);

// The scene menu: "Automatic" (tag -1), a separator, then one item per scene (tag = its index).
struct SceneMenuItem {
  std::string title;  // empty for the separator
  bool checked = false;
  int tag = -1;
  bool operator==(const SceneMenuItem&) const = default;
};
std::vector<SceneMenuItem> scene_menu(const PanelModel& model, const overlay::Environment& env);

// The scene menu drawn as a tree: a row of 26 per item and 9 per separator between 5 of margin,
// a check mark before checked items, the highlighted row on a lighter box, and one hit area per
// item that chooses its tag. As wide as its longest title needs, from 180 to 400.
PanelTree scene_menu_tree(const std::vector<SceneMenuItem>& items, TextMeasurer& measurer,
                          std::optional<std::size_t> highlighted);

}  // namespace panel
