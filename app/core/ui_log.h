#pragma once
// The UI log: the web UI's `ui_log` lines and fatal-error reports, one line at a time.

#include <optional>
#include <string>
#include <string_view>

namespace app {

// $KESTARA_UI_LOG when set (any value), else "kestara-ui.log" in the log folder; none without
// either.
std::optional<std::string> ui_log_path();

// Appends `text` and a newline (two writes, no lock). A failure is one line on stderr.
void append_ui_log(std::string_view text);

// Writes all of `data` to `fd`, resuming after interruptions and short writes.
bool write_all(int fd, std::string_view data);

// Creates `dir` and its missing ancestors (mode 0777 before the umask); the error is the system's
// text.
bool make_dirs(const std::string& dir, std::string* error = nullptr);

// The system's text for errno `e`.
std::string system_error_text(int e);

}  // namespace app
