#pragma once
// The framebuffer configuration video is drawn with: double-buffered RGBA, 8 bits a channel, for
// windows. Shared by the engine's GL backend and the bare player the video benchmark compares it
// with, so both draw the same way.

#include <GL/glx.h>

namespace os::linux_x11 {

// The first matching configuration on the default screen, or nullptr when there is none.
inline GLXFBConfig choose_video_fb_config(Display* display) {
  const int attributes[] = {GLX_X_RENDERABLE,
                            True,
                            GLX_DRAWABLE_TYPE,
                            GLX_WINDOW_BIT,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,
                            GLX_DOUBLEBUFFER,
                            True,
                            GLX_RED_SIZE,
                            8,
                            GLX_GREEN_SIZE,
                            8,
                            GLX_BLUE_SIZE,
                            8,
                            GLX_ALPHA_SIZE,
                            8,
                            None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
  GLXFBConfig chosen = configs != nullptr && count > 0 ? configs[0] : nullptr;
  if (configs != nullptr) XFree(configs);
  return chosen;
}

}  // namespace os::linux_x11
