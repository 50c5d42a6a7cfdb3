#pragma once
// The few file operations the extension makes.

#include <optional>
#include <string>
#include <string_view>

namespace ext::files {

// The whole file; none on any failure (missing, no access, a directory).
std::optional<std::string> read_whole(const std::string& path);

// Whether anything exists at `path`, following symbolic links.
bool exists(const std::string& path);

// `path` and its missing parents as directories; false when that fails.
bool create_directories(const std::string& path);

// Replaces `path` whole: the text goes to a unique temporary file in the same folder, which is
// then renamed over it. False on failure, with nothing left behind.
bool write_atomically(const std::string& path, std::string_view text);

}  // namespace ext::files
