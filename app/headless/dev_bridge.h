#pragma once
// `kestara-ui --dev-bridge`: the app without a window, for browser and Python tests. The page and
// the commands are served over loopback HTTP (POST for invokes, Server-Sent Events for events),
// assets on a second port; the window is a visible flag and dialogs are scripted.

#include <string>
#include <vector>

namespace app {

// The dev bridge's entry; answers the exit status.
int dev_bridge_main(const std::vector<std::string>& args);

}  // namespace app
