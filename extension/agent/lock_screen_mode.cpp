/*
 * Reads the wallpaper store once, and if the idle choice is the extension's, drives the extension
 * from X screen-saver events until a signal arrives or the extension ends. A single poll loop
 * watches the X connection, a signalfd and the child's pidfd, so everything runs on one thread.
 * Saver on acquires a context per screen and records its id in `live`; saver off invalidates
 * exactly those ids. The signals must be blocked before the signalfd is of use, and saver events
 * are selected before the extension starts.
 */
#include "extension/agent/lock_screen_mode.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <plist/plist.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "extension/agent/session.h"

namespace ext::agent {

namespace {

constexpr const char* kProvider = "app.corvane.ui.wallpaper-extension";

// Gives null for a null or non-dictionary node, so lookups can be chained without a check at each
// level. The node belongs to its parent and must not be freed.
plist_t member(plist_t dict, const char* key) {
  return dict != nullptr && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key)
                                                                    : nullptr;
}

// Only the first entry of `Choices` counts; a missing level, an empty array or a provider that is
// not a string means no.
bool is_extension(plist_t choice) {
  plist_t choices = member(member(choice, "Content"), "Choices");
  if (choices == nullptr || plist_get_node_type(choices) != PLIST_ARRAY ||
      plist_array_get_size(choices) == 0)
    return false;
  plist_t provider = member(plist_array_get_item(choices, 0), "Provider");
  if (provider == nullptr || plist_get_node_type(provider) != PLIST_STRING) return false;
  char* text = nullptr;
  // libplist hands out a copy of the string, which is why it is freed below.
  plist_get_string_val(provider, &text);
  const bool ours = text != nullptr && std::string(text) == kProvider;
  free(text);
  return ours;
}

// The id is a RandR output id and the position is in root-window coordinates.
struct Screen {
  std::uint32_t id;
  int x, y;
  unsigned width, height;
};

std::vector<Screen> screens(Display* display) {
  std::vector<Screen> out;
  int count = 0;
  // True asks for active monitors only. A monitor without outputs has no id to give and is
  // skipped; one with several is known by its first.
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  for (int i = 0; monitors != nullptr && i < count; ++i)
    if (monitors[i].noutput > 0)
      out.push_back({static_cast<std::uint32_t>(monitors[i].outputs[0]), monitors[i].x,
                     monitors[i].y, static_cast<unsigned>(monitors[i].width),
                     static_cast<unsigned>(monitors[i].height)});
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return out;
}

void log(const std::string& line) {
  std::fprintf(stderr, "corvane-wallpaper-agent: %s\n", line.c_str());
}

}  // namespace

bool store_idle_uses_extension(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t root = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return false;
  // `fallback` points into `root`, so it stays valid only until `plist_free`. It is used for
  // displays without an `Idle` of their own, or alone when no displays are listed.
  plist_t fallback = member(member(root, "SystemDefault"), "Idle");
  if (fallback == nullptr) fallback = member(member(root, "AllSpacesAndDisplays"), "Idle");
  bool uses = false;
  plist_t displays = member(root, "Displays");
  if (displays != nullptr && plist_get_node_type(displays) == PLIST_DICT &&
      plist_dict_get_size(displays) > 0) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(displays, &it);
    for (;;) {
      char* key = nullptr;
      plist_t entry = nullptr;
      plist_dict_next_item(displays, it, &key, &entry);
      // The key is a copy owned by the caller; at the end of the dictionary it is null, which
      // `free` accepts.
      free(key);
      if (entry == nullptr) break;
      plist_t idle = member(entry, "Idle");
      uses = uses || is_extension(idle != nullptr ? idle : fallback);
    }
    free(it);
  } else {
    uses = is_extension(fallback);
  }
  plist_free(root);
  return uses;
}

int run_lock_screen(const std::string& extension, const std::string& store) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Unblocked, SIGTERM would end the process at once and skip the orderly stop of the extension;
  // blocked, it stays pending and makes the signalfd readable.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

  if (!store_idle_uses_extension(store)) {
    log("the idle choice is not the extension's: nothing to show");
    // Stays alive with neither an X connection nor an extension until it is told to stop, then
    // reports success.
    pollfd fd{signal_fd, POLLIN, 0};
    poll(&fd, 1, -1);
    return 0;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    log("no X display");
    return 1;
  }
  // Xlib's default handler exits the process on an error, and a request naming a window the
  // extension has just destroyed raises one.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int saver_event = 0, saver_error = 0;
  if (!XScreenSaverQueryExtension(display, &saver_event, &saver_error)) {
    log("the X server has no screen-saver extension");
    return 1;
  }
  // Selected before the extension starts, so a saver that comes on during the start is queued and
  // handled by the first pass of the loop.
  XScreenSaverSelectInput(display, DefaultRootWindow(display), ScreenSaverNotifyMask);
  XFlush(display);

  auto started = ExtensionSession::start(extension);
  if (!started) {
    log(started.error());
    return 1;
  }
  ExtensionSession& session = *started;
  std::vector<std::string> live;

  const auto activate = [&] {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    const Window saver = info->window;
    XFree(info);
    for (const Screen& s : screens(display)) {
      const std::string id = "screen-" + std::to_string(s.id);
      const json::Value request{
          {"destination", {{"directDisplayID", s.id}, {"size", {s.width, s.height}}}},
          {"isPreview", false},
          {"presentationMode", {{"lock", json::Value::object()}}},
          {"activityState", {{"locked", json::Value::object()}}}};
      const auto acquired = session.acquire(id, request);
      if (!acquired.context_id) {
        log("acquire " + id + " failed");
        continue;
      }
      // Recorded only after success, so a failed screen is never invalidated and does not stop the
      // others.
      live.push_back(id);
      if (saver != None) {
        // The saver's window may reach past the root's edges: place the context by root
        // coordinates.
        int x = s.x, y = s.y;
        // With the saver's window at (-10, -10) in the root, a screen at (1920, 0) lands at (1930,
        // 10) inside it.
        Window child;
        XTranslateCoordinates(display, DefaultRootWindow(display), saver, s.x, s.y, &x, &y, &child);
        XReparentWindow(display, *acquired.context_id, saver, x, y);
        XMapRaised(display, *acquired.context_id);
      }
    }
    XFlush(display);
  };
  const auto deactivate = [&] {
    for (const auto& id : live) session.invalidate(id);
    live.clear();
  };

  for (;;) {
    pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0},
                     {signal_fd, POLLIN, 0},
                     {session.pidfd(), POLLIN, 0}};
    // Xlib may already have moved events from the socket into its own queue. The socket would then
    // look quiet and poll could sleep on them, so it is skipped while any are queued.
    if (XPending(display) == 0) poll(fds, 3, -1);
    if (fds[1].revents != 0) break;
    if (fds[2].revents != 0) {
      log("the extension ended");
      XCloseDisplay(display);
      session.wait();
      return 1;
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Extension events are numbered from a base the server assigns, so the type is compared with
      // base plus offset.
      if (event.type != saver_event + ScreenSaverNotify) continue;
      const auto* notify = reinterpret_cast<XScreenSaverNotifyEvent*>(&event);
      if (notify->state == ScreenSaverOn)
        activate();
      else if (notify->state == ScreenSaverOff)
        deactivate();
    }
  }
  // Stop first, then reap: `wait` alone would block for as long as the extension kept running.
  session.terminate();
  session.wait();
  XCloseDisplay(display);
  return 0;
}

}  // namespace ext::agent
