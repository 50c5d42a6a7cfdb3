// CorvaneWallpaperExtension --xpc-fd N | --check
// Renders the lock-screen wallpaper for one wallpaper agent, which talks to it over the inherited
// socket N. --check only tells whether it could start (the framework stand-in loads, the Documents
// directory resolves): it writes nothing and exits 0, else 1 saying why.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/notify/notify.h"
#include "common/user_dirs.h"
#include "extension/platform/objc/ca_context.h"
#include "extension/platform/posix/main_loop.h"
#include "extension/xpc/extension_entry.h"

namespace {

constexpr const char* kNotifyId = "app.corvane.ui.wallpaper-extension";

int usage(const char* why) {
  std::fprintf(
      stderr,
      "CorvaneWallpaperExtension: %s\nusage: CorvaneWallpaperExtension --xpc-fd N | --check\n",
      why);
  return 2;
}

int check() {
  if (!ext::load_framework(ext::objc::Runtime::shared(), ext::framework_path())) {
    std::fprintf(stderr, "CorvaneWallpaperExtension: the framework %s does not load\n",
                 ext::framework_path().c_str());
    return 1;
  }
  if (!user_dirs::extension_documents()) {
    std::fprintf(
        stderr,
        "CorvaneWallpaperExtension: no Documents directory (neither XDG_DATA_HOME nor HOME)\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int fd = -1;
  if (argc == 2 && std::string(argv[1]) == "--check") return check();
  if (argc == 3 && std::string(argv[1]) == "--xpc-fd") {
    char* end = nullptr;
    const long n = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || n < 0 || n > 65535)
      return usage("--xpc-fd takes a descriptor number");
    fd = static_cast<int>(n);
  } else {
    return usage(argc == 1 ? "no connection (--xpc-fd N)" : "unknown arguments");
  }

  // Blocked before any thread starts, so they all reach the signalfd.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const auto loop = ext::posix::MainLoop::instance();
  const ext::ExtensionEnv env = ext::ExtensionEnv::production();
  auto& runtime = ext::objc::Runtime::shared();
  ext::objc::register_ca_context(runtime, env.contexts);
  const bool loaded = ext::load_framework(runtime, ext::framework_path());
  const auto controller = ext::start_extension(env, runtime, loaded);

  std::optional<notify::Listener> listener;
  if (auto opened = notify::Listener::open(kNotifyId))
    listener.emplace(std::move(*opened));
  else
    env.log->error("Notifications unavailable: {}", opened.error());
  const auto observers = controller->observers();
  if (listener)
    loop->watch(listener->fd(), [&] {
      for (const auto& name : listener->read())
        if (const auto it = observers.find(name); it != observers.end()) it->second();
    });

  // No extension outlives its agent: when the connection ends, so does the process.
  const auto shutdown = [&] {
    controller->stop_all();
    listener.reset();  // closing removes the socket
    std::fflush(nullptr);
    _exit(0);
  };
  ext::xpc::SocketConnection connection(fd, env.log, [loop, &shutdown] { loop->post(shutdown); });
  ext::accept_connection(connection, runtime, controller);

  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  loop->watch(signal_fd, shutdown);
  loop->run();
  return 0;
}
