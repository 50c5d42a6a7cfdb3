// corvane-ext-play FILE [--size WxH] [--fit WORD] [--paused] [--overlay JSON] [--png OUT --at
// SECONDS] Plays one file through the extension's looping renderer on the real backends: in an X
// window until SIGINT or SIGTERM, or, with --png, for SECONDS and then saves the picture and exits.

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "extension/platform/posix/main_loop.h"
#include "extension/platform/x11/painter.h"
#include "extension/platform/x11/x11_contexts.h"
#include "extension/render/looping_renderer.h"

namespace {

// Returns 2 so that main can end with `return usage(...)`; that keeps a bad command line apart
// from status 1, which means the picture could not be written.
int usage(const char* why) {
  std::fprintf(
      stderr,
      "corvane-ext-play: %s\nusage: corvane-ext-play FILE [--size WxH] [--fit WORD] [--paused] "
      "[--overlay JSON] [--png OUT --at SECONDS]\n",
      why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, png, overlay_json;
  ext::Size size{1280, 720};
  ext::FitMode fit = ext::FitMode::Fill;
  bool paused = false;
  // Negative means "not given", so `--at 0` is still a valid time.
  double at = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last matches no branch with has_value and ends in the
    // final else, so a trailing `--size` is reported as an unknown argument.
    const bool has_value = i + 1 < argc;
    if (arg == "--size" && has_value) {
      int w = 0, h = 0;
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
        return usage("bad --size");
      size = {static_cast<double>(w), static_cast<double>(h)};
    } else if (arg == "--fit" && has_value) {
      const auto parsed = ext::parse_fit_mode(argv[++i]);
      if (!parsed) return usage("--fit takes fill, fit, stretch or center");
      fit = *parsed;
    } else if (arg == "--paused") {
      paused = true;
    } else if (arg == "--overlay" && has_value) {
      overlay_json = argv[++i];
    } else if (arg == "--png" && has_value) {
      png = argv[++i];
    } else if (arg == "--at" && has_value) {
      at = std::atof(argv[++i]);
    } else if (file.empty() && arg[0] != '-') {
      // Only the first word without a dash becomes the file; a second one is refused as unknown.
      file = arg;
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (file.empty()) return usage("no file");
  if (!png.empty() && at < 0) return usage("--png needs --at SECONDS");

  std::optional<ext::ExtensionOverlayConfig> overlay;
  if (!overlay_json.empty()) {
    // The decoder reads a whole configuration, so the bare overlay is wrapped as its "overlay"
    // member: `{}` becomes `{"overlay":{}}`.
    auto config = ext::decode_extension_config("{\"overlay\":" + overlay_json + "}");
    if (!config) return usage(("bad --overlay: " + config.error()).c_str());
    overlay = config->overlay;
  }

  // Blocked before any thread starts, so every thread leaves them to the signalfd.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const auto loop = ext::posix::MainLoop::instance();
  const ext::ExtensionEnv env = ext::ExtensionEnv::production();
  // The cast gives null when the contexts are not X11 ones. Only the window mode needs X, so
  // `--png` goes on without it.
  const auto x = std::dynamic_pointer_cast<ext::x11::X11Contexts>(env.contexts);
  if (png.empty() && !x) return usage("no X display (DISPLAY), and no --png");

  auto renderer = ext::LoopingSampleRenderer::create(
      env, {"play", std::nullopt, env.contexts->make(), file, fit, size, false, false, !paused});
  renderer->sync_overlay(overlay, true);
  const auto ticker = env.timers->make_timer();
  ticker->set_handler([renderer] { renderer->tick_overlay(); });
  ticker->schedule(1, 1, 0.1);
  ticker->resume();

  if (x && png.empty()) {
    XMapRaised(x->display(), static_cast<Window>(renderer->context()->id()));
    XFlush(x->display());
    // The window's id, for whoever reads its _CORVANE_FRAME.
    std::printf("window %u\n", renderer->context()->id());
    // Stdout is fully buffered when it is a pipe, so without the flush a waiting reader would not
    // see the id while the loop runs.
    std::fflush(stdout);
  }

  // The descriptor becomes readable when a blocked signal is pending, so a signal ends run() like
  // any other event and the clean-up below it still happens.
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  loop->watch(signal_fd, [loop] { loop->quit(); });

  int status = 0;
  std::shared_ptr<ext::TimerSource> shot;
  if (!png.empty()) {
    shot = env.timers->make_timer();
    // Capturing by reference works because the handler runs inside loop->run(), while main's
    // locals are alive. It cancels its own timer first, so one picture is taken and the repeat
    // interval never matters.
    shot->set_handler([&] {
      shot->cancel();
      if (!ext::dump_png(*renderer->root_layer(), size, png)) {
        std::fprintf(stderr, "corvane-ext-play: cannot write %s\n", png.c_str());
        status = 1;
      }
      loop->quit();
    });
    shot->schedule(at, 3600, 0);
    shot->resume();
  }
  loop->run();
  ticker->cancel();
  renderer->stop();
  // _exit runs no destructors of statics and flushes no streams, so buffered output has to be
  // written out first.
  std::fflush(nullptr);
  _exit(status);
}
