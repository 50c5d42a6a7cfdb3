// kestara-ui: the desktop app. `--dev-bridge` runs it without a window for browser tests.

#include <algorithm>
#include <string>
#include <vector>

#include "app/gtk/window.h"
#include "app/headless/dev_bridge.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (std::find(args.begin() + 1, args.end(), "--dev-bridge") != args.end())
    return app::dev_bridge_main(args);
  return app::window_main(args);
}
