#include "common/user_dirs.h"
#include "extension/platform/env.h"
#include "extension/platform/ffmpeg/ffmpeg_media.h"
#include "extension/platform/posix/main_loop.h"
#include "extension/platform/posix/system_clock.h"
#include "extension/platform/x11/x11_contexts.h"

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
  if (auto x = x11::X11Contexts::open(loop)) {
    env.main_display = [x] { return x->main_display_id(); };
    env.contexts = std::move(x);
  } else {
    env.main_display = [] { return 0u; };
    env.contexts = std::make_shared<ContextRegistry>();
  }
  return env;
}

}  // namespace ext
