/*
 * Assembles the environment the extension runs with. One main loop serves both as main queue and
 * as timer factory, and the media part shares the clock stored in the environment. Contexts and
 * session each open their X display separately, so either can fall back without the other.
 */
#include "common/user_dirs.h"
#include "extension/platform/env.h"
#include "extension/platform/ffmpeg/ffmpeg_media.h"
#include "extension/platform/objc/ca_context.h"
#include "extension/platform/posix/main_loop.h"
#include "extension/platform/posix/system_clock.h"
#include "extension/platform/x11/x11_contexts.h"
#include "extension/platform/x11/x11_session.h"

namespace ext {

ExtensionEnv ExtensionEnv::production() {
  ExtensionEnv env;
  const auto loop = posix::MainLoop::instance();
  const auto clock = std::make_shared<posix::SystemClock>();
  env.main = loop;
  env.queues = std::make_shared<posix::ThreadQueues>();
  env.timers = loop;
  env.clock = clock;
  env.media = std::make_shared<ffmpeg::FfmpegMedia>(clock);
  env.fonts = std::make_shared<PangoFontProvider>();
  env.log = std::make_shared<StderrLog>();
  env.documents = [] { return user_dirs::extension_documents(); };
  env.make_surface = objc::make_surface;
  // Without a display, a plain registry stands in for the X windows, so the pointer is set either
  // way.
  if (auto x = x11::X11Contexts::open(loop))
    env.contexts = std::move(x);
  else
    env.contexts = std::make_shared<ContextRegistry>();
  // Each lambda shares ownership of the session, which keeps its connection open for as long as
  // one of them exists.
  if (auto session = x11::X11Session::open()) {
    env.main_display = [session] { return session->main_display_id(); };
    env.display_bounds = [session](std::uint32_t id) { return session->monitor_bounds(id); };
    env.session_locked = [session] { return session->saver_on(); };
  } else {
    env.main_display = [] { return 0u; };
    env.display_bounds = [](std::uint32_t) { return Rect{}; };
    env.session_locked = [] { return false; };
  }
  return env;
}

}  // namespace ext
