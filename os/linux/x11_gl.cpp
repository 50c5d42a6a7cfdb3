/*
 * Creates OpenGL child windows inside desktop windows and the GLX contexts that draw into them. A
 * view is made on the main connection with the visual of a chosen FBConfig; `create_context` later
 * gets only the view's id, opens its own connection and works back from the window's visual to the
 * FBConfig. The id is all that passes between the two steps, so the view must exist on the server
 * before the second one starts.
 */
#include "os/linux/x11_gl.h"

#include <GL/glx.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <string>

#include "os/linux/glx_config.h"

namespace os::linux_x11 {
namespace {

// The FBConfig on `display` whose visual is `visual`.
GLXFBConfig config_of_visual(Display* display, VisualID visual) {
  int count = 0;
  GLXFBConfig* configs = glXGetFBConfigs(display, DefaultScreen(display), &count);
  GLXFBConfig found = nullptr;
  for (int i = 0; i < count && found == nullptr; ++i) {
    int id = 0;
    if (glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id) == Success &&
        static_cast<VisualID>(id) == visual)
      found = configs[i];
  }
  // Only the array is freed: the configs in it are handles owned by the display, so `found` stays
  // usable.
  if (configs != nullptr) XFree(configs);
  return found;
}

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

class X11GlContext final : public GlContext {
 public:
  X11GlContext(Display* display, ::Window view, GLXContext context)
      : display_(display), view_(view), context_(context) {}
  ~X11GlContext() override {
    // The order matters: a context still current would not be destroyed until released, and both
    // GLX calls need the connection that is closed last.
    glXMakeCurrent(display_, None, nullptr);
    glXDestroyContext(display_, context_);
    XCloseDisplay(display_);
  }
  X11GlContext(const X11GlContext&) = delete;
  X11GlContext& operator=(const X11GlContext&) = delete;

  bool make_current() override { return glXMakeCurrent(display_, view_, context_) == True; }
  void flush_buffer() override { glXSwapBuffers(display_, view_); }
  void clear_current() override { glXMakeCurrent(display_, None, nullptr); }

 private:
  Display* display_;
  ::Window view_;
  GLXContext context_;
};

}  // namespace

Result<ViewId> X11Gl::create_gl_view(WindowId window) {
  if (display_ == nullptr) return Err(kNoPixelFormat);
  const GLXFBConfig config = choose_video_fb_config(display_);
  XVisualInfo* visual = config ? glXGetVisualFromFBConfig(display_, config) : nullptr;
  if (visual == nullptr) return Err(kNoPixelFormat);
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 1, height = 1, border = 0, depth = 0;
  XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth);
  XSetWindowAttributes attributes{};
  // A window whose visual differs from its parent's needs a colormap and border pixel of its own;
  // the inherited defaults would make XCreateWindow fail with BadMatch.
  attributes.colormap = XCreateColormap(display_, root, visual->visual, AllocNone);
  attributes.border_pixel = 0;
  attributes.background_pixel = 0;
  const ::Window view =
      XCreateWindow(display_, window, 0, 0, width, height, 0, visual->depth, InputOutput,
                    visual->visual, CWColormap | CWBorderPixel | CWBackPixel, &attributes);
  XFree(visual);
  XFreeColormap(display_, attributes.colormap);  // the window keeps its own reference
  // An empty input shape: the pointer goes through, as through the window itself.
  XserverRegion none = XFixesCreateRegion(display_, nullptr, 0);
  XFixesSetWindowShapeRegion(display_, view, ShapeInput, 0, 0, none);
  XFixesDestroyRegion(display_, none);
  XMapWindow(display_, view);
  // Waits until the server has handled the requests, so that another connection can already find
  // the view.
  XSync(display_, False);
  return static_cast<ViewId>(view);
}

Result<std::unique_ptr<GlContext>> X11Gl::create_context(ViewId view) {
  if (display_ == nullptr) return Err(kNoContext);
  Display* own = XOpenDisplay(XDisplayString(display_));
  if (own == nullptr) return Err(kNoContext);
  XWindowAttributes window{};
  GLXFBConfig config = nullptr;
  // When the view cannot be read, `config` stays null and the call ends in `kNoContext` below.
  if (XGetWindowAttributes(own, view, &window) != 0)
    config = config_of_visual(own, XVisualIDFromVisual(window.visual));
  auto create = reinterpret_cast<CreateContextAttribs>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  const int core_3_2[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                          3,
                          GLX_CONTEXT_MINOR_VERSION_ARB,
                          2,
                          GLX_CONTEXT_PROFILE_MASK_ARB,
                          GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                          None};
  GLXContext context = config != nullptr && create != nullptr
                           ? create(own, config, nullptr, True, core_3_2)
                           : nullptr;
  if (context == nullptr) {
    // Until an X11GlContext takes `own` over, nothing else would close it.
    XCloseDisplay(own);
    return Err(kNoContext);
  }
  return std::unique_ptr<GlContext>(std::make_unique<X11GlContext>(own, view, context));
}

}  // namespace os::linux_x11
