#pragma once
// The engine's start-at-login entry: an XDG autostart file that the engine's panel toggle and the
// desktop app both write, so both produce the same text through this one module.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/fs/atomic_file.h"
#include "common/result.h"

namespace autostart {

inline constexpr std::string_view kLabel = "dev.kestara.kestarad";
inline constexpr std::string_view kBundleId = "app.corvane.ui";

// "<autostart folder>/dev.kestara.kestarad.desktop"; none without HOME (nothing is done then).
std::optional<std::string> entry_path();

// Control characters after decoding: C0, DEL and C1 (U+0080..U+009F, encoded C2 80..C2 9F).
bool holds_control(std::string_view s);

// A program path as a desktop entry's Exec value: quoted, \ " ` $ escaped with a backslash, %
// doubled, then the format's string escape, which doubles every backslash.
std::string exec_value(std::string_view program);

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

using BeforeRename = fs_atomic::BeforeRename;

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
