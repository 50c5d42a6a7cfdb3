#pragma once
// Staging of the built-in collection: one file of it put into the media cache as
// "duskline-<name>", from the app's resources when it ships the file, else downloaded by curl
// from the collection's download base with progress reports.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace app::duskline {

// "duskline/<name>" with a name of ASCII letters, digits, "-", "." and "_" not starting with ".";
// answers the name, else "invalid duskline resource path: <rel>".
Result<std::string> validate_rel_path(std::string_view rel);

struct StageInputs {
  std::string cache_dir;
  std::vector<std::string> resource_candidates;  // the app's own copy, when it ships one
  std::string base_url;
};

// The media cache folder, the bundled copy's path and the download base for `rel`.
StageInputs resolve_stage_inputs(std::string_view rel);

// The download base: $CORVANE_DUSKLINE_CDN trimmed when not blank, else the service origin's
// "/dl". The file's URL: the base without trailing "/", "/" and `rel`.
std::string base_url_from(const char* env_value);
std::string download_url(std::string_view base, std::string_view rel);

// The last non-zero Content-Length among the header lines of every response.
std::optional<std::uint64_t> content_length_from_headers(std::string_view headers);

using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Blocking: curl fetches `url` into `part` (3 minutes at most), with progress reports while it
// runs. Errors: "failed to start curl: …", "download failed: <curl's message>" or
// "download failed (<exit status>)". The app's update downloads go the same way.
Result<void> curl_download(const std::string& url, const std::string& part,
                           const Progress& progress);

// Blocking. Answers the staged file's path. Requests for one target are serialised; the target
// appears only through the rename of a complete, non-empty part file.
Result<std::string> stage_into_cache_with_progress(const std::string& cache_dir,
                                                   std::string_view rel,
                                                   const std::vector<std::string>& candidates,
                                                   const std::string& base_url,
                                                   const Progress& progress);

}  // namespace app::duskline
