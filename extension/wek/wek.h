#pragma once
// The wallpaper framework's stand-in: its two protocols and its two reply classes, registered into
// a runtime. Built as libcorvane-wek.so, which the extension opens at start.

#include "extension/platform/objc/runtime.h"

extern "C" void corvane_wek_register(ext::objc::Runtime& runtime);
