#pragma once
// The one backend of the process, chosen at start: the X11 backend in kestarad, the model world in
// tests. Installed once, before any other thread uses it; read-only afterwards.

#include "os/api/app_launch.h"
#include "os/api/clock.h"
#include "os/api/desktop_picture.h"
#include "os/api/event_loop.h"
#include "os/api/gl.h"
#include "os/api/hotkeys.h"
#include "os/api/layers.h"
#include "os/api/lock_screen.h"
#include "os/api/media.h"
#include "os/api/playback.h"
#include "os/api/process_table.h"
#include "os/api/screens.h"
#include "os/api/system_info.h"
#include "os/api/windows.h"
#include "os/api/workspace.h"

namespace os {

struct Backend {
  EventLoop* loop = nullptr;
  Screens* screens = nullptr;
  Windows* windows = nullptr;
  Clock* clock = nullptr;
  Gl* gl = nullptr;
  AppLaunch* app_launch = nullptr;
  Hotkeys* hotkeys = nullptr;
  SystemInfo* system = nullptr;
  Workspace* workspace = nullptr;
  ProcessTable* processes = nullptr;
  Media* media = nullptr;
  Layers* layers = nullptr;
  DesktopPictures* desktop_pictures = nullptr;
  LockScreen* lock_screen = nullptr;
  Playback* playback = nullptr;
  FrameSource* frames = nullptr;
};

// Sets the backend; a second call is refused (returns false) and changes nothing. The objects
// must live for the rest of the process.
bool install(const Backend& backend);
// The installed backend; std::logic_error before `install`.
const Backend& backend();
bool installed();

}  // namespace os
