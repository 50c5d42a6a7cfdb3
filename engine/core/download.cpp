#include "engine/core/download.h"

#include <array>

#include "common/json/record.h"

namespace {

constexpr std::array<std::string_view, 5> kStatusWords{"pending", "downloading", "done", "failed",
                                                       "cancelled"};

}  // namespace

std::string_view to_string(DownloadStatus s) { return json::word(kStatusWords, s); }
