#pragma once
// The small file and link commands of the web UI: copying a file into the managed import folder
// and opening a secure web link in the user's browser.

#include <string>

#include "common/result.h"

namespace app {

// $KESTARA_IMPORT_DIR, else "kestara/media-import" in the user's cache folder, else the error
// "no HOME: no managed imports dir".
Result<std::string> import_dir();

// The file name an import of `base` takes at time `stamp_ms`: control characters, "/", ":" and
// "\" become "_", white space is trimmed; "copy failed: unnamed file" when nothing is left.
Result<std::string> import_file_name(std::string_view base, std::uint64_t stamp_ms);

// The `n`th alternative to `name` when it is taken: "<stem>-<n>.<ext>", or "<name>-<n>".
std::string numbered_name(std::string_view name, unsigned n);

// Copies `src` into `dir` under a name no other import holds (the target is created exclusively,
// so two imports at once never share it); answers the copy's path.
Result<std::string> import_to_library(const std::string& src, const std::string& dir,
                                      std::uint64_t stamp_ms);

// The checks `open_external_url` makes; answers the trimmed link.
Result<std::string> check_external_url(std::string_view url);

// Starts the desktop's link opener (`xdg-open`, on PATH) with the link, without waiting.
Result<void> open_external_url(std::string_view url);

}  // namespace app
