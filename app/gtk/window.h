#pragma once
// The window front end: one GTK 3 window "main" with a WebKitGTK view of the embedded web UI at
// app://localhost, the bridge as a document-start script and a script-message handler with reply,
// and the `asset` scheme beside the loopback asset server.

#include <string>
#include <vector>

namespace app {

int window_main(const std::vector<std::string>& args);

}  // namespace app
