#include "engine/core/favorites.h"

#include <vector>

#include "common/json/record.h"

namespace {
constexpr std::string_view kFavoritesFile = "favorites.json";
}  // namespace

bool Favorites::toggle(std::string_view path) {
  if (std::erase(paths, path) > 0) return false;
  paths.emplace_back(path);
  return true;
}

json::Ordered Favorites::to_json() const {
  json::Ordered out = json::Ordered::array();
  for (const auto& p : paths) out.push_back(p);
  return out;
}

Favorites read_favorites(const json::Value& v) { return {json::vec(v, json::string)}; }

store::Loaded<Favorites> Favorites::load(const std::string& data_dir) {
  return store::load_record(data_dir, kFavoritesFile, Favorites{}, read_favorites);
}

Result<void, std::error_code> Favorites::save(const std::string& data_dir) const {
  return store::save(data_dir, kFavoritesFile, to_json());
}
