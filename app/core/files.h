#pragma once
// The file-system reads the web UI makes: a folder's entries, one path's facts, and the files the
// app carries in its resource folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace app::files {

struct Entry {
  std::string name;
  bool is_file = false;  // these two follow a link; a dangling link is neither
  bool is_directory = false;
  bool is_symlink = false;  // the entry itself is a link
};

// The entries of `path` in directory order, without "." and ".." and without names that are not
// UTF-8. Error: "read_dir failed: <system error text>".
Result<std::vector<Entry>> read_dir(const std::string& path);

struct Facts {
  std::uint64_t size = 0;
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  double mtime_ms = 0;
};

// The facts of `path`, following a link (a dangling link keeps the link's own size and time).
// Error: "stat failed: <system error text>".
Result<Facts> stat_path(const std::string& path);

// $KESTARA_RESOURCE_DIR, else "<folder of the executable>/../share/kestara", else the macOS
// bundle's Contents/Resources; empty when none can be named.
std::string resource_dir();

// The absolute path of the existing regular file `rel` inside `dir`. An absolute `rel`, one with
// an empty, "." or ".." segment, or one that resolves outside `dir` is refused like a missing file:
// "resource not found: <rel>".
Result<std::string> resolve_resource(const std::string& dir, std::string_view rel);

// The local paths of a dropped "text/uri-list": "file://" URIs (empty host or "localhost")
// percent-decoded; comment lines, other schemes and undecodable or non-UTF-8 paths are left out.
std::vector<std::string> paths_from_uri_list(std::string_view list);

}  // namespace app::files
