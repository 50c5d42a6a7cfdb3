// kestarad: the wallpaper engine. See daemon.h.

#include <X11/Xlib.h>

#include "engine/process/daemon.h"

int main(int argc, char** argv) {
  // Before any other Xlib call: the main thread and the job callers share the connection.
  XInitThreads();
  process::daemon_main(argc, argv);
}
