#pragma once
// Folder listings and file facts for the page's fs module commands.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace app::files {

struct Entry {
  std::string name;
  bool is_file = false;       // follows a link
  bool is_directory = false;  // follows a link
  bool is_symlink = false;
};

// The entries in directory order, without "." and ".."; names that are not UTF-8 are skipped and a
// dangling link is neither file nor folder. Error: "read_dir failed: <system error text>".
Result<std::vector<Entry>> read_dir(const std::string& path);

struct Facts {
  std::uint64_t size = 0;
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  std::int64_t mtime_ms = 0;
};

// The file's facts, following a link (`is_symlink` tells whether the path is one). Error:
// "stat failed: <system error text>".
Result<Facts> stat_path(const std::string& path);

}  // namespace app::files
