#pragma once
// Media items: one local file, video or still picture, named by its path.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

// The text id of one screen, compared byte by byte.
using ScreenId = std::string;

std::vector<ScreenId> read_screen_ids(const json::Value& v);  // an array of screen ids

enum class MediaKind { Video, Image };

std::string_view to_string(MediaKind k);          // "Video", "Image"
MediaKind read_media_kind(const json::Value& v);  // record reader (throws json::DecodeError)

struct WallpaperItem {
  std::string path;
  MediaKind kind = MediaKind::Video;

  bool operator==(const WallpaperItem&) const = default;

  // {"path", "kind"} in that order (store files, events). A path that is not UTF-8 makes the
  // writer fail later.
  json::Ordered to_json() const;
  // The socket form (sorted: "kind", "path"); fails when the path is not valid UTF-8.
  Result<json::Value> to_value() const;
  static Result<WallpaperItem> from_value(const json::Value& v);
};

// The same kind and the same file (paths::same_path).
bool same_item(const WallpaperItem& a, const WallpaperItem& b);

WallpaperItem read_wallpaper_item(const json::Value& v);                // record reader
std::vector<WallpaperItem> read_wallpaper_items(const json::Value& v);  // an array of items

// A list of items: an array of items in store form.
json::Ordered items_to_json(const std::vector<WallpaperItem>& items);

// A map of items keyed by screen id: an object in ascending key order, items in store form.
json::Ordered items_to_json(const std::map<ScreenId, WallpaperItem>& items);
std::map<ScreenId, WallpaperItem> read_item_map(const json::Value& v);  // record reader

enum class FitMode { Fill, Fit, Stretch, Center };

std::string_view to_string(FitMode f);        // "fill", "fit", "stretch", "center"
std::string_view display_name(FitMode f);     // "Fill", "Fit", "Stretch", "Center"
FitMode read_fit_mode(const json::Value& v);  // record reader
Result<FitMode> fit_mode_from_value(const json::Value& v);

namespace rotation {
// The kind a file name claims: mp4/mov/webm are videos, jpg/png/webp/heic pictures (ASCII case
// folded); anything else has none.
std::optional<MediaKind> infer_kind(std::string_view path);
}  // namespace rotation
