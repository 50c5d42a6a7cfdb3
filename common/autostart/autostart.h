#pragma once
// The engine's start-at-login entry: an XDG autostart file that the engine's panel toggle and the
// desktop app both write, so both produce the same text through this one module.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace autostart {

inline constexpr std::string_view kLabel = "dev.kestara.kestarad";
inline constexpr std::string_view kBundleId = "app.corvane.ui";

// "<autostart folder>/dev.kestara.kestarad.desktop"; none without HOME (nothing is done then).
std::optional<std::string> entry_path();

// The entry's text for the engine at `program` (bytes; invalid UTF-8 becomes U+FFFD). A control
// character in the path is refused: "program path holds a control character".
Result<std::string> render_entry(std::string_view program);

// What an entry file says.
struct EntryFacts {
  std::optional<std::string> program;  // the Exec path with every escape undone
  bool names_bundle = false;           // holds the "X-Kestara-Bundle=" line
};
EntryFacts read_entry(std::string_view text);

// On = a regular file at `path`.
bool is_on(const std::string& path);

// Called with the temporary file's path after it was written and synced, before the rename; an
// error makes the write fail there (tests inject failures through it).
using BeforeRename = std::function<Result<void>(const std::string& temp)>;

// Writes `text` to `path` atomically: a temporary file in the same folder (created exclusively,
// fsync-ed), renamed over `path`. On any failure the temporary file is removed and the old entry
// stays as it was. The folder and its parents are created first.
Result<void> write_entry(const std::string& path, std::string_view text,
                         const BeforeRename& before_rename = {});

// Renders and writes the entry for `program` at `path`.
Result<void> enable(const std::string& path, std::string_view program,
                    const BeforeRename& before_rename = {});

// Removes the entry; a missing file is success.
Result<void> disable(const std::string& path);

}  // namespace autostart
