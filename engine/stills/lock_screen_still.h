#pragma once
// Where the lock screen keeps the still picture of a video source, for the readers that show a
// video as a picture (the tray panel's thumbnails): `lock_screen::still_path_for`.

#include "engine/stills/native/lock_screen/lock_screen.h"
