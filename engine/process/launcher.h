#pragma once
// Opening the desktop app from the engine (its window, or one of its views) and the start-at-login
// toggle of the menu-bar panel. The app listens on its gate "kestara-ui.sock" in the runtime
// directory; when nobody answers there the engine starts the app next to it, else the system's
// way to open it. Every entry point that may wait runs on a detached thread of its own.

#include <optional>
#include <string>
#include <string_view>

#include "os/api/app_launch.h"

namespace launcher {

inline constexpr std::string_view kSettingsLink = "kestara://view/settings";
inline constexpr std::string_view kLibraryLink = "kestara://view/library";

// "kestara-ui.sock" in the runtime directory; empty when the directory is refused.
std::string gate_path();

// Sends `line` to the gate at `path`: a listener of another user counts as no gate; 200 ms to
// take the line. True when every byte went out.
bool send_gate_line(const std::string& path, std::string_view line);
// Whether a connection to our own user's gate succeeds (closed at once).
bool ui_gate_is_up(const std::string& path);

// "<x>.app" when `exe` is "<x>.app/Contents/MacOS/<name>", else none.
std::optional<std::string> app_bundle_of(std::string_view exe);

// Starts "kestara-ui" beside the engine's executable (in a bundle or a plain bin folder), with
// `url` as its argument; true when it started.
bool launch_sibling_ui(os::AppLaunch& launch, const std::optional<std::string>& url);

// The app's window: the gate first, then the sibling, then the system's way.
void reopen_or_launch_ui(os::AppLaunch& launch, const std::string& gate);
// One of the app's views: the sibling with the link (a running app takes it from there), else
// the system's way.
void open_app_url(os::AppLaunch& launch, const std::string& gate, const std::string& url);

// The two above on a detached thread each, over the installed backend and the real gate.
void open_desktop_app();
void open_app_view(std::string url);

// Start at login: on when the entry is a regular file (off without HOME).
bool autostart_enabled();
// Writes or removes the entry; prints its failures. No command is run either way.
void toggle_autostart(os::AppLaunch& launch);

}  // namespace launcher
