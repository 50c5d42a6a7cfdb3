#pragma once
// The favorites ("favorites.json"): the media paths the user marked, in the order they were added.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/store.h"

struct Favorites {
  std::vector<std::string> paths;  // a hand-edited file may hold repeats

  bool operator==(const Favorites&) const = default;

  // Removes every entry equal to `path` (false), or appends it (true): true when it is a favorite
  // after the call.
  bool toggle(std::string_view path);

  json::Ordered to_json() const;  // an array of strings

  static store::Loaded<Favorites> load(const std::string& data_dir);
  Result<void, std::error_code> save(const std::string& data_dir) const;
};

Favorites read_favorites(const json::Value& v);  // record reader: exactly an array of strings
