#pragma once
// The seed catalog (seed/catalog.json, compiled in) and its media files.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/seed/media.h"
#include "service/store/store.h"

namespace service::seed {

std::string_view catalog_text();

// One seed media file and the catalog item that shows it.
struct SeedFile {
  std::string name;
  std::string item;  // the item's id
  MediaSpec spec;
};

// The seed's media files, item by item.
std::vector<SeedFile> media_files();

// The seed as store rows. With a media folder, each item's width, height, duration and sizeBytes
// are those of its file there (files that are missing keep the seed's values). With `only`, the
// items of those ids alone.
store::Catalog build(const std::string& media_dir = {},
                     const std::set<std::string>* only = nullptr);

}  // namespace service::seed
