#pragma once
// The wallpaper agent `corvane-wallpaper-agent`: the program that shows the registered extension's
// video in the X screen saver's window. The engine starts it when the store puts the extension on
// some display's idle screen and stops it otherwise; it is never respawned on its own (whether the
// extension draws shows in its "runtime.json").

namespace lock_screen {

// Stops the running agent (SIGTERM, SIGKILL after 3 s, reaped), then starts it again when any
// display's effective "Idle" choice is the extension's and an extension is registered.
void restart_wallpaper_agent();
// Stops the agent when it runs.
void stop_wallpaper_agent();

}  // namespace lock_screen
