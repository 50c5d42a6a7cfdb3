#pragma once
// Whole-file replacement that never leaves a half-written file behind: the text goes to a
// temporary file in the same folder (created exclusively with the final mode, fsync-ed), which is
// then renamed over the target.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace fs_atomic {

// Called with the temporary file's path after it was written and synced, before the rename; an
// error makes the write fail there (tests inject failures through it).
using BeforeRename = std::function<Result<void>(const std::string& temp)>;

// Writes `text` to `path` with `mode` (before the umask). On any failure the temporary file is
// removed and the old file stays as it was. The folder is not created here.
Result<void> write_file(const std::string& path, std::string_view text, mode_t mode,
                        const BeforeRename& before_rename = {});

// The whole content of the regular file at `path`; the error is the system's text.
Result<std::string> read_file(const std::string& path);

}  // namespace fs_atomic
