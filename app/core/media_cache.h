#pragma once
// The engine's media cache as the web UI's storage card sees it: the regular files directly in
// the folder (never part files, folders or links), counted and cleared.

#include <cstdint>
#include <string>
#include <vector>

namespace app::media_cache {

struct Usage {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// $KESTARA_MEDIA_CACHE_DIR, else "kestara/media" in the cache home; empty without either.
std::string folder();

// What the folder holds; a missing folder holds nothing.
Usage stats(const std::string& dir);

// Deletes every counted file whose path (or resolved path) is not in `keep`; answers what is left.
Usage clear(const std::string& dir, const std::vector<std::string>& keep);

}  // namespace app::media_cache
