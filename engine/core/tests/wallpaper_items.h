#pragma once
// Wallpaper items of either kind by path, for tests.

#include <string>
#include <utility>

#include "engine/core/media.h"

inline WallpaperItem image(std::string path) { return {std::move(path), MediaKind::Image}; }
inline WallpaperItem video(std::string path) { return {std::move(path), MediaKind::Video}; }
