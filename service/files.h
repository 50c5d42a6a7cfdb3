#pragma once
// Whole-file reads and replace-by-rename writes for the service's small files.

#include <optional>
#include <string>

namespace service::files {

std::optional<std::string> read(const std::string& path);
// Writes a temporary file beside `path` and renames it over `path`, so readers never see half of
// it.
bool replace(const std::string& path, const std::string& data);

}  // namespace service::files
