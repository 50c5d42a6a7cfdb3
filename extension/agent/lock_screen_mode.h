#pragma once
// The agent on the X screen saver: when the wallpaper store's idle choice is the extension's, it
// starts the extension, acquires one context per screen when the saver comes on and puts each into
// the saver's window, and invalidates them when it goes off.

#include <string>

namespace ext::agent {

// Whether the effective "Idle" choice of any display in the store at `path` (its "Displays" entry,
// else "SystemDefault", else "AllSpacesAndDisplays") is the extension's; false for an unreadable
// store.
bool store_idle_uses_extension(const std::string& path);

// Runs until SIGTERM or SIGINT (then stops the extension); the exit status.
int run_lock_screen(const std::string& extension, const std::string& store);

}  // namespace ext::agent
