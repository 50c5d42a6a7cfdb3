#include "engine/core/media.h"

#include <array>
#include <utility>

#include "common/fs/paths.h"
#include "common/json/record.h"
#include "common/text/utf8.h"

namespace {

constexpr std::array<std::string_view, 2> kKindWords{"Video", "Image"};
constexpr std::array<std::string_view, 4> kFitWords{"fill", "fit", "stretch", "center"};
constexpr std::array<std::string_view, 4> kFitNames{"Fill", "Fit", "Stretch", "Center"};

constexpr std::array<std::pair<std::string_view, MediaKind>, 7> kExtensions{{
    {"mp4", MediaKind::Video},
    {"mov", MediaKind::Video},
    {"webm", MediaKind::Video},
    {"jpg", MediaKind::Image},
    {"png", MediaKind::Image},
    {"webp", MediaKind::Image},
    {"heic", MediaKind::Image},
}};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string_view to_string(MediaKind k) { return json::word(kKindWords, k); }

MediaKind read_media_kind(const json::Value& v) {
  return json::unit_enum<MediaKind>(v, kKindWords);
}

json::Ordered WallpaperItem::to_json() const {
  json::Ordered out = json::Ordered::object();
  out["path"] = path;
  out["kind"] = std::string(to_string(kind));
  return out;
}

Result<json::Value> WallpaperItem::to_value() const {
  if (!text::is_utf8(path)) return Err("path contains invalid UTF-8 characters");
  return json::sorted(to_json());
}

WallpaperItem read_wallpaper_item(const json::Value& v) {
  json::Fields f(v, "struct WallpaperItem", {"path", "kind"});
  return {f.required("path", json::string), f.required("kind", read_media_kind)};
}

Result<WallpaperItem> WallpaperItem::from_value(const json::Value& v) {
  return json::decode(v, read_wallpaper_item);
}

bool same_item(const WallpaperItem& a, const WallpaperItem& b) {
  return a.kind == b.kind && paths::same_path(a.path, b.path);
}

std::vector<ScreenId> read_screen_ids(const json::Value& v) { return json::vec(v, json::string); }

std::vector<WallpaperItem> read_wallpaper_items(const json::Value& v) {
  return json::vec(v, read_wallpaper_item);
}

json::Ordered items_to_json(const std::vector<WallpaperItem>& items) {
  json::Ordered out = json::Ordered::array();
  for (const WallpaperItem& item : items) out.push_back(item.to_json());
  return out;
}

json::Ordered items_to_json(const std::map<ScreenId, WallpaperItem>& items) {
  json::Ordered out = json::Ordered::object();
  for (const auto& [screen, item] : items) out[screen] = item.to_json();
  return out;
}

std::map<ScreenId, WallpaperItem> read_item_map(const json::Value& v) {
  return json::map(v, read_wallpaper_item);
}

std::string_view to_string(FitMode f) { return json::word(kFitWords, f); }

std::string_view display_name(FitMode f) { return json::word(kFitNames, f); }

FitMode read_fit_mode(const json::Value& v) {
  return json::unit_enum<FitMode>(v, kFitWords);
}

Result<FitMode> fit_mode_from_value(const json::Value& v) { return json::decode(v, read_fit_mode); }

namespace rotation {

std::optional<MediaKind> infer_kind(std::string_view path) {
  const auto name = paths::file_name(path);
  if (!name) return std::nullopt;
  const auto ext = paths::extension(*name);
  if (!ext || !text::is_utf8(*ext)) return std::nullopt;
  const std::string lower = ascii_lower(*ext);
  for (const auto& [e, kind] : kExtensions)
    if (e == lower) return kind;
  return std::nullopt;
}

}  // namespace rotation
