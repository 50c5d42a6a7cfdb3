#pragma once
// File steps the lock-screen modules share, with the system's error text on failure.

#include <optional>
#include <string>

#include "common/result.h"

namespace lock_screen {

// The whole file.
Result<std::string> read_file(const std::string& path);
// Writes `bytes` to `path` (created or truncated, mode 0666 less the umask); with `sync`, forced
// to storage before it is closed.
Result<void> write_file(const std::string& path, const std::string& bytes, bool sync = false);
// Renames `from` over `to`.
Result<void> rename_file(const std::string& from, const std::string& to);
// Creates `dir` with its parents, mode 0777 less the umask.
Result<void> make_dirs(const std::string& dir);
bool is_file(const std::string& path);
// The extension of the path's file name in ASCII lower case; none when it has none.
std::optional<std::string> lower_extension(const std::string& path);
// A temporary name beside `path` of the calling thread's own, so that writers of the same file on
// two threads never share one.
std::string temp_beside(const std::string& path);
// The system's text for errno value `err`.
std::string errno_text(int err);

}  // namespace lock_screen
