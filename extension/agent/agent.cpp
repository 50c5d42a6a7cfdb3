// corvane-wallpaper-agent --commands [--extension PATH] [--show]
// corvane-wallpaper-agent --lock-screen --store PATH [--extension PATH]
// Plays the system's wallpaper agent for CorvaneWallpaperExtension: it starts the extension on one
// end of a socket pair and calls it, by commands on stdin (one JSON line answers each), or on the
// X screen saver, putting one context per screen into the saver's window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "common/json/writer.h"
#include "common/notify/notify.h"
#include "common/process/process.h"
#include "extension/agent/lock_screen_mode.h"
#include "extension/agent/session.h"

namespace {

using ext::agent::ExtensionSession;

// Writes one answer line. Text that is not UTF-8 cannot be written as JSON, so a fixed error line
// takes its place and the reader still gets one line per answer. The flush matters when stdout is
// a pipe, where the line would otherwise sit in the buffer while the reader waits for it.
void say(const json::Value& line) {
  const auto text = json::write_compact(line);
  std::printf("%s\n", text ? text->c_str() : "{\"ok\":false,\"error\":\"not UTF-8\"}");
  std::fflush(stdout);
}

// Without a code both `domain` and `code` are left out, so a reader can tell an error the
// extension reported from a failure on the agent's own side.
json::Value failure(const std::string& op, const std::string& id,
                    std::optional<std::int64_t> code) {
  json::Value out{{"op", op}, {"id", id}, {"ok", false}};
  if (code) {
    out["domain"] = "app.corvane.ui.wallpaper-extension";
    out["code"] = *code;
  }
  return out;
}

// The request's JSON from the command's options.
std::optional<json::Value> request_of(const std::vector<std::string>& words, std::string& png) {
  // Options start at the third word, after the command and the id. For example `acquire a
  // display=3 size=800x600 modes=lock` gives directDisplayID 3, size [800, 600] and
  // presentationMode {"lock": {}}. A word without `=` or with an unknown key rejects the whole
  // command, while `png` goes to the caller and not into the request.
  json::Value request = json::Value::object();
  // Turns a comma list into an object with one empty object per name; empty pieces are dropped, so
  // `lock,,idle` gives two keys.
  const auto keys = [](const std::string& list) {
    json::Value o = json::Value::object();
    std::stringstream in(list);
    for (std::string k; std::getline(in, k, ',');)
      if (!k.empty()) o[k] = json::Value::object();
    return o;
  };
  for (std::size_t i = 2; i < words.size(); ++i) {
    const auto eq = words[i].find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
    if (key == "display") {
      request["destination"]["directDisplayID"] = std::stoul(value);
    } else if (key == "size") {
      int w = 0, h = 0;
      if (std::sscanf(value.c_str(), "%dx%d", &w, &h) != 2) return std::nullopt;
      request["destination"]["size"] = {w, h};
    } else if (key == "preview") {
      request["isPreview"] = value == "1";
    } else if (key == "modes") {
      request["presentationMode"] = keys(value);
    } else if (key == "activity") {
      request["activityState"] = keys(value);
    } else if (key == "png") {
      png = value;
    } else {
      return std::nullopt;
    }
  }
  return request;
}

// Cairo reads the pixels in place, without a copy, so `s` must outlive the surface. The cast only
// satisfies the signature, since writing a PNG does not change them. A surface that could not be
// made also ends up as false here.
bool write_png(const ext::agent::Snapshot& s, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(s.bytes.data())),
      CAIRO_FORMAT_ARGB32, s.width, s.height, s.bytes_per_row);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// Prints `started` first and `exited` last, with one answer per non-empty command between them,
// except for `quit`, which is answered by the `exited` line alone.
int commands(const std::string& extension, bool show) {
  auto started = ExtensionSession::start(extension);
  if (!started) {
    std::fprintf(stderr, "corvane-wallpaper-agent: %s\n", started.error().c_str());
    return 1;
  }
  ExtensionSession& session = *started;
  say({{"op", "started"}, {"pid", session.pid()}});
  ext::agent::Host host(show);

  std::string line;
  for (;;) {
    // The pidfd becomes readable when the extension exits, so its end wakes the loop even when no
    // command is coming. It is tested before stdin so that no command is sent to an extension
    // known to be gone.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {session.pidfd(), POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[1].revents != 0) break;  // the extension ended
    // End of input stops the extension just as `quit` does.
    if (!std::getline(std::cin, line)) {
      session.terminate();
      break;
    }
    std::vector<std::string> words;
    std::stringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    const std::string& op = words[0];
    // The second word is the wallpaper id, except for `post`, where it is the name of the
    // notification.
    const std::string id = words.size() > 1 ? words[1] : "";
    std::string png;
    if (op == "quit") {
      session.terminate();
      break;
    }
    if (op == "post" && words.size() == 2) {
      const bool ok = notify::post(id).has_value();
      say({{"op", "post"}, {"name", id}, {"ok", ok}});
      continue;
    }
    // This command concerns no single wallpaper, so it is handled before the check that demands an
    // id.
    if (op == "choices-changed") {
      say({{"op", op}, {"ok", session.choices_changed()}});
      continue;
    }
    if (id.empty()) {
      say({{"op", op}, {"ok", false}, {"error", "no id"}});
      continue;
    }
    const auto request = request_of(words, png);
    if (!request) {
      say(failure(op, id, std::nullopt));
      continue;
    }
    if (op == "acquire") {
      const auto acquired = session.acquire(id, *request);
      // The context id decides success: without one there is no window to show, whatever else the
      // reply held.
      if (!acquired.context_id) {
        say(failure(op, id, acquired.error));
        continue;
      }
      host.add(id, *acquired.context_id);
      say({{"op", op}, {"id", id}, {"ok", true}, {"contextId", *acquired.context_id}});
    } else if (op == "update") {
      say({{"op", op}, {"id", id}, {"ok", session.update(id, *request)}});
    } else if (op == "invalidate") {
      // The host lets go of the window first, while it still exists; after the call the extension
      // may have destroyed it.
      host.remove(id);
      say({{"op", op}, {"id", id}, {"ok", session.invalidate(id)}});
    } else if (op == "snapshot") {
      const auto shot = session.snapshot(id);
      // A PNG that cannot be written fails the command too, and then usually without a code, as
      // the extension reported no error.
      if (!shot.picture || (!png.empty() && !write_png(*shot.picture, png))) {
        say(failure(op, id, shot.error));
        continue;
      }
      say({{"op", op},
           {"id", id},
           {"ok", true},
           {"width", shot.picture->width},
           {"height", shot.picture->height}});
    } else if (op == "frame") {
      // Answered from the window's property on the X server, without a call to the extension.
      const auto frame = host.frame(id);
      if (!frame) {
        say(failure(op, id, std::nullopt));
        continue;
      }
      say({{"op", op},
           {"id", id},
           {"ok", true},
           {"frames", frame->first},
           {"ptsMs", frame->second}});
    } else {
      say({{"op", op}, {"ok", false}, {"error", "unknown command"}});
    }
  }
  // Each way out of the loop arrives here, so the child is reaped and its status reported after
  // `quit`, end of input or its own exit.
  say({{"op", "exited"}, {"status", session.wait()}});
  return 0;
}

// Status 2 marks a wrong command line, as opposed to 1 for a failed start.
int usage(const char* why) {
  std::fprintf(stderr,
               "corvane-wallpaper-agent: %s\nusage: corvane-wallpaper-agent --commands "
               "[--extension PATH] [--show]\n"
               "       corvane-wallpaper-agent --lock-screen --store PATH [--extension PATH]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to the socket of an ended extension, or to a closed stdout, would otherwise kill the
  // agent; now the write just fails.
  signal(SIGPIPE, SIG_IGN);
  std::string mode, extension, store;
  bool show = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--commands" || arg == "--lock-screen") {
      mode = arg;
    } else if (arg == "--show") {
      show = true;
    } else if (arg == "--extension" && i + 1 < argc) {
      // An option given last, without its value, fails the `i + 1 < argc` test and is reported as
      // an unknown argument.
      extension = argv[++i];
    } else if (arg == "--store" && i + 1 < argc) {
      store = argv[++i];
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (extension.empty()) {
    const auto self = process::executable_of(getpid()).value_or("corvane-wallpaper-agent");
    // The default is the extension beside the agent: `/opt/x/agent` gives
    // `/opt/x/CorvaneWallpaperExtension`. In a name without a slash, `npos + 1` wraps to 0, which
    // leaves the bare program name.
    extension = self.substr(0, self.rfind('/') + 1) + "CorvaneWallpaperExtension";
  }
  if (mode == "--commands") return commands(extension, show);
  if (mode == "--lock-screen") {
    if (store.empty()) return usage("--lock-screen needs --store PATH");
    return ext::agent::run_lock_screen(extension, store);
  }
  return usage("give --commands or --lock-screen");
}
