#pragma once
// The seed catalog (seed/catalog.json, compiled in) and its media files.

#include <string>
#include <string_view>

#include "service/store/store.h"

namespace service::seed {

std::string_view catalog_text();

// Makes each seed media file missing from `dir` with ffmpeg; logs "seed media: ffmpeg not found"
// once and makes nothing when there is no ffmpeg.
void make_missing_media(const std::string& dir);

// The seed as store rows. With a media folder, each item's width, height, duration and sizeBytes
// are those of its file there (files that are missing keep the seed's values).
store::Catalog build(const std::string& media_dir = {});

}  // namespace service::seed
