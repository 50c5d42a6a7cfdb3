/*
 * Starts the extension with one end of a socket pair as its stdin and turns each agent operation
 * into one call over the other end, picking the context id, picture or error code out of the
 * reply. A session owns both the child and the socket; to end it, `terminate` comes before `wait`.
 * `Host` is independent of the session: it treats context ids as X window ids and works on those
 * windows directly through its own display connection.
 */
#include "extension/agent/session.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "extension/platform/xpc/wire.h"

namespace ext::agent {

namespace {

// Returns the code of the first error among the values. A null value fails the cast and is passed
// over.
std::optional<std::int64_t> error_code(const xpc::CallReply& reply) {
  for (const auto& v : reply.values)
    if (const auto* e = dynamic_cast<const objc::Error*>(v.get())) return e->code;
  return std::nullopt;
}

void say_error(const std::string& what) {
  std::fprintf(stderr, "corvane-wallpaper-agent: %s\n", what.c_str());
}

}  // namespace

Result<ExtensionSession> ExtensionSession::start(const std::string& program) {
  int pair[2];
  // Close-on-exec keeps the agent's end out of the extension, which would otherwise hold its own
  // peer open and never see end of file when the agent goes away.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return Err(std::string("no socket pair"));
  auto child = process::spawn(
      process::Spec({program, "--xpc-fd", "0"}, process::Stdio::from_fd(pair[1]),
                    process::Stdio::from_fd(STDERR_FILENO), process::Stdio::inherit()));
  // The child has its own copy by now. Keeping this one open would hide the end of file when the
  // extension exits.
  close(pair[1]);
  if (!child) {
    close(pair[0]);
    return Err("cannot start " + program + ": " + child.error());
  }
  return ExtensionSession(std::move(*child), pair[0]);
}

ExtensionSession::~ExtensionSession() {
  // A moved-from session holds -1, so the socket is closed once, by its last owner.
  if (fd_ >= 0) close(fd_);
}

ExtensionSession::Acquired ExtensionSession::acquire(const std::string& id,
                                                     const json::Value& request) {
  const auto reply = client_.call("acquireWithId:request:reply:",
                                  {xpc::wallpaper_id(id), xpc::request_object(request)});
  Acquired out;
  if (!reply) {
    say_error(reply.error());
    return out;
  }
  // The error and the context id are read independently of each other; the caller judges by the
  // id.
  out.error = error_code(*reply);
  if (!reply->values.empty() && reply->values[0])
    if (const auto wire = reply->values[0]->wire_form(); wire && wire->contains("context_id"))
      out.context_id = (*wire)["context_id"].get<std::uint32_t>();
  return out;
}

bool ExtensionSession::update(const std::string& id, const json::Value& request) {
  return client_
      .call("updateWithId:request:reply:", {xpc::wallpaper_id(id), xpc::request_object(request)})
      .has_value();
}

bool ExtensionSession::invalidate(const std::string& id) {
  return client_.call("invalidateWithId:reply:", {xpc::wallpaper_id(id)}).has_value();
}

bool ExtensionSession::choices_changed() {
  return client_.call("selectedChoicesDidChangeFor:reply:", {nullptr}).has_value();
}

ExtensionSession::Shot ExtensionSession::snapshot(const std::string& id) {
  const auto reply = client_.call("snapshotWithId:reply:", {xpc::wallpaper_id(id)});
  Shot out;
  if (!reply) {
    say_error(reply.error());
    return out;
  }
  out.error = error_code(*reply);
  if (reply->values.empty() || !reply->values[0]) return out;
  const auto wire = reply->values[0]->wire_form();
  if (!wire || !wire->contains("surface")) return out;
  const auto& s = (*wire)["surface"];
  Snapshot picture;
  // Missing fields become 0 or empty, and the test below turns down a picture without a size.
  picture.width = s.value("width", 0);
  picture.height = s.value("height", 0);
  picture.bytes_per_row = s.value("bytes_per_row", 0);
  picture.bytes = xpc::base64_decode(s.value("base64", std::string())).value_or("");
  // The bytes must cover each row before the picture is handed on, since the PNG writer reads them
  // by these numbers: 64 rows of 256 bytes need at least 16384.
  if (picture.width > 0 && picture.height > 0 &&
      picture.bytes.size() >= static_cast<std::size_t>(picture.bytes_per_row) * picture.height)
    out.picture = std::move(picture);
  return out;
}

void ExtensionSession::terminate() {
  // A child that has already ended needs no signal.
  if (child_.try_wait()) return;
  child_.signal(SIGTERM);
  pollfd fd{child_.pidfd(), POLLIN, 0};
  // Poll returns 0 only on a timeout, so a child that exits within the 3 seconds is not killed.
  // Reaping is left to `wait`.
  if (poll(&fd, 1, 3000) == 0) child_.signal(SIGKILL);
}

int ExtensionSession::wait() {
  // The result is kept because a child can be reaped only once; later calls return the same
  // number. Exit code 3 gives 3, and death by SIGKILL gives -9.
  if (!status_) {
    const int s = child_.wait();
    status_ = WIFEXITED(s) ? WEXITSTATUS(s) : WIFSIGNALED(s) ? -WTERMSIG(s) : s;
  }
  return *status_;
}

Host::Host(bool show) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  // The extension's windows can vanish with their host at any time: errors about them are no
  // faults.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The display stays open without a host window, as `frame` still needs it.
  if (!show) return;
  XSetWindowAttributes attrs{};
  // Override-redirect keeps the window manager from framing or moving the window. It starts at 1x1
  // because X refuses a zero size; `fit` gives it the real one.
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(display_, DefaultScreen(display_));
  host_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, CopyFromParent,
                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XFlush(display_);
}

Host::~Host() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void Host::add(const std::string& id, std::uint32_t window) {
  // Recorded even when nothing is shown, because `frame` finds the window through this map.
  contexts_[id] = window;
  if (display_ == nullptr || host_ == 0) return;
  XReparentWindow(display_, window, host_, 0, 0);
  XMapRaised(display_, window);
  fit();
}

void Host::remove(const std::string& id) {
  const auto it = contexts_.find(id);
  if (it == contexts_.end()) return;
  // Only unmapped, not destroyed: the window belongs to the extension.
  if (display_ != nullptr && host_ != 0) XUnmapWindow(display_, it->second);
  contexts_.erase(it);
  if (display_ != nullptr && host_ != 0) fit();
}

// As large as the largest live context; hidden without one.
void Host::fit() {
  // Width and height are taken separately, so contexts of 800x600 and 640x900 give a host of
  // 800x900.
  unsigned width = 0, height = 0;
  for (const auto& [id, window] : contexts_) {
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    // Zero means the window is gone; it stays in the map but adds nothing to the size.
    if (XGetGeometry(display_, window, &root, &x, &y, &w, &h, &border, &depth) == 0) continue;
    width = std::max(width, w);
    height = std::max(height, h);
  }
  if (width == 0 || height == 0) {
    XUnmapWindow(display_, host_);
  } else {
    XResizeWindow(display_, host_, width, height);
    XMapRaised(display_, host_);
  }
  XFlush(display_);
}

std::optional<std::pair<long, long>> Host::frame(const std::string& id) {
  const auto it = contexts_.find(id);
  if (display_ == nullptr || it == contexts_.end()) return std::nullopt;
  const Atom atom = XInternAtom(display_, "_CORVANE_FRAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // The length of 2 counts 32-bit units. A window without the property also returns Success, so
  // the count and format are checked too.
  if (XGetWindowProperty(display_, it->second, atom, 0, 2, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr || count != 2 || format != 32) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  // Xlib delivers format-32 items as C longs, which take 8 bytes each on 64-bit systems, so
  // reading them as 32-bit integers would give wrong values.
  const auto* values = reinterpret_cast<const long*>(data);
  std::pair<long, long> out{values[0], values[1]};
  XFree(data);
  return out;
}

}  // namespace ext::agent
