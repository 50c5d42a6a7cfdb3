#pragma once
// The per-user private directory that holds the engine's and the app's sockets.

#include <string>
#include <string_view>

#include "common/result.h"

namespace runtime_dir {

// $XDG_RUNTIME_DIR when it is set and is a directory owned by us, not a link, with no access for
// group or others; otherwise /tmp/kestara-<uid>, created with mode 0700 when missing. A candidate
// that is not ours, is a link, is not a directory or is open to others is refused with a clear
// error (the fallback is refused likewise: nothing is chmod-ed or removed).
Result<std::string> path();

// path() with the value of $XDG_RUNTIME_DIR (empty when unset) and the directory that holds the
// fallback given, so tests need not touch the environment or /tmp.
Result<std::string> path_from(std::string_view xdg_runtime_dir, std::string_view tmp_base);

// The folder `name` in path(), created with mode 0700 by whoever comes first and refused, like
// path(), unless it is a directory of ours, not a link, closed to others.
Result<std::string> private_subdir(std::string_view name);

}  // namespace runtime_dir
