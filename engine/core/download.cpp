#include "engine/core/download.h"

#include <array>

#include "common/json/record.h"

namespace {

constexpr std::array<std::string_view, 5> kStatusWords{"pending", "downloading", "done", "failed",
                                                       "cancelled"};

}  // namespace

std::string_view to_string(DownloadStatus s) { return json::word(kStatusWords, s); }

DownloadStatus read_download_status(const json::Value& v) {
  return json::unit_enum<DownloadStatus>(v, kStatusWords);
}

DownloadJob read_download_job(const json::Value& v) {
  const json::Fields f(v, "struct DownloadJob",
                       {"id", "url", "label", "kind", "status", "downloaded_bytes", "total_bytes",
                        "attempts", "error", "screens", "apply", "path"});
  return {f.required("id", json::string),
          f.required("url", json::string),
          f.nullable("label", json::string),
          f.required("kind", read_media_kind),
          f.required("status", read_download_status),
          f.required("downloaded_bytes", json::integer<std::uint64_t>),
          f.nullable("total_bytes", json::integer<std::uint64_t>),
          f.required("attempts", json::integer<std::uint32_t>),
          f.nullable("error", json::string),
          f.required("screens", [](const json::Value& s) { return json::vec(s, json::string); }),
          f.required("apply", json::boolean),
          f.required("path", json::string)};
}
