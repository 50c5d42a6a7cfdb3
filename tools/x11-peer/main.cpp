// x11-peer: an X client driven one command per line on stdin, for tests that need another
// application on the display. It keeps its connection (and so its windows and grabs) until `quit`
// or the end of its input. Each command is answered with one line: "ok[ data]" or "error: <text>".
//   window <class> <x> <y> <w> <h> [desktop|dock]
//                                              maps a top-level window, answers "ok 0x<id>"; a
//                                              dock reserves its rectangle with a strut on the
//                                              screen edge it touches (top, bottom, left, else
//                                              right), as panels do
//   opacity <id> <0..1>                        sets the window's opacity property
//   activate <id>                              sets the root's active window; 0 removes it
//   fullscreen <id> on|off                     what a window manager does on F11: covers the
//                                              screen and adds _NET_WM_STATE_FULLSCREEN, or
//                                              puts the window back and removes it
//   state <id> fullscreen|none                 sets or removes _NET_WM_STATE_FULLSCREEN alone
//   move <id> <x> <y> <w> <h>                  moves and resizes the window
//   frame <id>                                 puts the window into a frame of its own at its
//                                              place and marks it managed (WM_STATE), as
//                                              reparenting managers do; answers "ok 0x<frame>"
//   close <id>                                 destroys the window
//   grab <mods> <keysym>                       grabs one key variant on the root
//   ungrab <mods> <keysym>                     releases it
//   own <selection>                            owns the selection (a compositor owns _NET_WM_CM_S0)
//   owner <selection>                          answers "ok 0x<id>" of the selection's owner, 0x0
//                                              when it has none
//   background <rrggbb>...                     sets a root-sized pixmap of vertical bands, one per
//                                              colour, as the desktop picture as X background
//                                              setters do (_XROOTPMAP_ID, ESETROOT_PMAP_ID);
//                                              answers "ok 0x<pixmap>"
//   pixmap <id>                                answers "ok <w>x<h>x<depth>" while the pixmap lives
//   pointer <x> <y>                            moves the pointer there and answers "ok 0x<id>" of
//                                              the root's child that a click there reaches, 0x0
//                                              for the root itself
//   quit
// <mods> is "none" or X modifier names joined by "+": control, shift, lock, mod1, mod2, mod4.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

int g_last_error = 0;

int record_error(Display*, XErrorEvent* event) {
  g_last_error = event->error_code;
  return 0;
}

// Sends everything queued and reports the first X error it caused, if any.
std::optional<std::string> sync_errors(Display* display) {
  g_last_error = 0;
  XSync(display, False);
  if (g_last_error == 0) return std::nullopt;
  if (g_last_error == BadAccess) return "BadAccess";
  char text[128];
  XGetErrorText(display, g_last_error, text, sizeof text);
  return std::string(text);
}

template <typename Number>
std::optional<Number> parse_number(const std::string& text, int base = 10) {
  Number value{};
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    begin += 2;
  }
  auto [stop, error] = std::from_chars(begin, end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<Window> parse_window(const std::string& text) {
  return parse_number<unsigned long>(text, 16);
}

std::optional<double> parse_fraction(const std::string& text) {
  try {
    std::size_t used = 0;
    double value = std::stod(text, &used);
    if (used != text.size() || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<unsigned> parse_modifiers(const std::string& text) {
  if (text == "none") return 0u;
  unsigned mask = 0;
  std::stringstream parts(text);
  std::string name;
  while (std::getline(parts, name, '+')) {
    if (name == "control")
      mask |= ControlMask;
    else if (name == "shift")
      mask |= ShiftMask;
    else if (name == "lock")
      mask |= LockMask;
    else if (name == "mod1")
      mask |= Mod1Mask;
    else if (name == "mod2")
      mask |= Mod2Mask;
    else if (name == "mod4")
      mask |= Mod4Mask;
    else
      return std::nullopt;
  }
  return mask;
}

class Peer {
 public:
  explicit Peer(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}

  // Runs one command line; returns the answer line, or nothing for `quit`.
  std::optional<std::string> run(const std::string& line) {
    std::istringstream input(line);
    std::vector<std::string> words;
    for (std::string word; input >> word;) words.push_back(word);
    if (words.empty()) return "error: empty command";
    const std::string& command = words[0];
    if (command == "quit") return std::nullopt;
    if (command == "window" && (words.size() == 6 || words.size() == 7)) return window(words);
    if (command == "opacity" && words.size() == 3) return opacity(words[1], words[2]);
    if (command == "activate" && words.size() == 2) return activate(words[1]);
    if (command == "fullscreen" && words.size() == 3) return fullscreen(words[1], words[2]);
    if (command == "state" && words.size() == 3) return state(words[1], words[2]);
    if (command == "move" && words.size() == 6) return move(words);
    if (command == "frame" && words.size() == 2) return frame(words[1]);
    if (command == "close" && words.size() == 2) return close(words[1]);
    if (command == "own" && words.size() == 2) return own(words[1]);
    if (command == "owner" && words.size() == 2) return owner(words[1]);
    if (command == "background" && words.size() >= 2) return background(words);
    if (command == "pixmap" && words.size() == 2) return pixmap(words[1]);
    if (command == "pointer" && words.size() == 3) return pointer(words[1], words[2]);
    if ((command == "grab" || command == "ungrab") && words.size() == 3) {
      return grab(command == "grab", words[1], words[2]);
    }
    return "error: unknown command or wrong arguments: " + line;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  std::string finish(std::string ok) {
    if (auto error = sync_errors(display_)) return "error: " + *error;
    return ok;
  }

  std::string window(const std::vector<std::string>& words) {
    auto x = parse_number<int>(words[2]);
    auto y = parse_number<int>(words[3]);
    auto width = parse_number<unsigned>(words[4]);
    auto height = parse_number<unsigned>(words[5]);
    const std::string type = words.size() == 7 ? words[6] : "";
    if (!x || !y || !width || !height || *width == 0 || *height == 0 ||
        (!type.empty() && type != "desktop" && type != "dock")) {
      return "error: usage: window <class> <x> <y> <w> <h> [desktop|dock]";
    }
    const std::string& cls = words[1];
    Window window = XCreateSimpleWindow(display_, root_, *x, *y, *width, *height, 0, 0,
                                        WhitePixel(display_, DefaultScreen(display_)));
    std::string instance = "x11-peer";
    XClassHint hint{instance.data(), const_cast<char*>(cls.c_str())};
    XSetClassHint(display_, window, &hint);
    XStoreName(display_, window, cls.c_str());
    XChangeProperty(display_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(cls.data()),
                    static_cast<int>(cls.size()));
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = *x;
    size.y = *y;
    size.width = static_cast<int>(*width);
    size.height = static_cast<int>(*height);
    XSetWMNormalHints(display_, window, &size);
    if (!type.empty()) {
      Atom kind = atom(type == "dock" ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_DESKTOP");
      XChangeProperty(display_, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&kind), 1);
    }
    if (type == "dock") {
      const int screen = DefaultScreen(display_);
      const long right = *x + static_cast<long>(*width), bottom = *y + static_cast<long>(*height);
      long strut[12] = {};  // left, right, top, bottom, then each one's first and last pixel
      if (*y == 0) {
        strut[2] = bottom;
        strut[8] = *x, strut[9] = right - 1;
      } else if (bottom == DisplayHeight(display_, screen)) {
        strut[3] = *height;
        strut[10] = *x, strut[11] = right - 1;
      } else if (*x == 0) {
        strut[0] = right;
        strut[4] = *y, strut[5] = bottom - 1;
      } else {
        strut[1] = DisplayWidth(display_, screen) - *x;
        strut[6] = *y, strut[7] = bottom - 1;
      }
      XChangeProperty(display_, window, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    }
    XMapWindow(display_, window);
    char id[32];
    std::snprintf(id, sizeof id, "ok 0x%lx", window);
    return finish(id);
  }

  std::string opacity(const std::string& id_text, const std::string& value_text) {
    auto id = parse_window(id_text);
    auto value = parse_fraction(value_text);
    if (!id || !value) return "error: usage: opacity <id> <0..1>";
    unsigned long cardinal = static_cast<unsigned long>(*value * 0xFFFFFFFFu);
    XChangeProperty(display_, *id, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&cardinal), 1);
    return finish("ok");
  }

  std::string activate(const std::string& id_text) {
    auto id = parse_window(id_text);
    if (!id) return "error: usage: activate <id>";
    Atom active = atom("_NET_ACTIVE_WINDOW");
    if (*id == 0) {
      XDeleteProperty(display_, root_, active);
    } else {
      Window window = *id;
      XChangeProperty(display_, root_, active, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&window), 1);
    }
    return finish("ok");
  }

  std::string fullscreen(const std::string& id_text, const std::string& on_off) {
    auto id = parse_window(id_text);
    if (!id || (on_off != "on" && on_off != "off")) return "error: usage: fullscreen <id> on|off";
    const Atom state = atom("_NET_WM_STATE");
    if (on_off == "on") {
      XWindowAttributes before{};
      if (!XGetWindowAttributes(display_, *id, &before)) return finish("error: no such window");
      restore_[*id] = before;
      const int screen = DefaultScreen(display_);
      XMoveResizeWindow(display_, *id, 0, 0, static_cast<unsigned>(DisplayWidth(display_, screen)),
                        static_cast<unsigned>(DisplayHeight(display_, screen)));
      Atom full = atom("_NET_WM_STATE_FULLSCREEN");
      XChangeProperty(display_, *id, state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&full), 1);
    } else {
      const auto saved = restore_.find(*id);
      if (saved != restore_.end()) {
        XMoveResizeWindow(display_, *id, saved->second.x, saved->second.y,
                          static_cast<unsigned>(saved->second.width),
                          static_cast<unsigned>(saved->second.height));
        restore_.erase(saved);
      }
      XChangeProperty(display_, *id, state, XA_ATOM, 32, PropModeReplace, nullptr, 0);
    }
    return finish("ok");
  }

  std::string state(const std::string& id_text, const std::string& value) {
    auto id = parse_window(id_text);
    if (!id || (value != "fullscreen" && value != "none"))
      return "error: usage: state <id> fullscreen|none";
    Atom full = atom("_NET_WM_STATE_FULLSCREEN");
    XChangeProperty(display_, *id, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&full), value == "fullscreen" ? 1 : 0);
    return finish("ok");
  }

  std::string move(const std::vector<std::string>& words) {
    auto id = parse_window(words[1]);
    auto x = parse_number<int>(words[2]);
    auto y = parse_number<int>(words[3]);
    auto width = parse_number<unsigned>(words[4]);
    auto height = parse_number<unsigned>(words[5]);
    if (!id || !x || !y || !width || !height || *width == 0 || *height == 0)
      return "error: usage: move <id> <x> <y> <w> <h>";
    XMoveResizeWindow(display_, *id, *x, *y, *width, *height);
    return finish("ok");
  }

  std::string frame(const std::string& id_text) {
    auto id = parse_window(id_text);
    if (!id) return "error: usage: frame <id>";
    XWindowAttributes client{};
    if (!XGetWindowAttributes(display_, *id, &client)) return finish("error: no such window");
    Window frame = XCreateSimpleWindow(
        display_, root_, client.x, client.y, static_cast<unsigned>(client.width),
        static_cast<unsigned>(client.height), 0, 0, BlackPixel(display_, DefaultScreen(display_)));
    XReparentWindow(display_, *id, frame, 0, 0);
    // The manager marks the client it manages.
    long normal[2] = {NormalState, 0};
    XChangeProperty(display_, *id, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(normal), 2);
    XMapWindow(display_, frame);
    char answer[32];
    std::snprintf(answer, sizeof answer, "ok 0x%lx", frame);
    return finish(answer);
  }

  std::string close(const std::string& id_text) {
    auto id = parse_window(id_text);
    if (!id) return "error: usage: close <id>";
    XDestroyWindow(display_, *id);
    return finish("ok");
  }

  std::string own(const std::string& selection) {
    const Window owner = XCreateSimpleWindow(display_, root_, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, atom(selection.c_str()), owner, CurrentTime);
    return finish("ok");
  }

  std::string owner(const std::string& selection) {
    char id[32];
    std::snprintf(id, sizeof id, "ok 0x%lx", XGetSelectionOwner(display_, atom(selection.c_str())));
    return finish(id);
  }

  std::string background(const std::vector<std::string>& words) {
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
    const int bands = static_cast<int>(words.size()) - 1;
    const Pixmap picture =
        XCreatePixmap(display_, root_, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      static_cast<unsigned>(DefaultDepth(display_, screen)));
    GC gc = XCreateGC(display_, picture, 0, nullptr);
    for (int i = 0; i < bands; ++i) {
      XColor colour{};
      const std::string hex = "#" + words[static_cast<std::size_t>(i) + 1];
      if (!XParseColor(display_, DefaultColormap(display_, screen), hex.c_str(), &colour) ||
          !XAllocColor(display_, DefaultColormap(display_, screen), &colour)) {
        XFreeGC(display_, gc);
        XFreePixmap(display_, picture);
        return "error: not a colour: " + words[static_cast<std::size_t>(i) + 1];
      }
      XSetForeground(display_, gc, colour.pixel);
      const int left = width * i / bands;
      XFillRectangle(display_, picture, gc, left, 0,
                     static_cast<unsigned>(width * (i + 1) / bands - left),
                     static_cast<unsigned>(height));
    }
    XFreeGC(display_, gc);
    XSetWindowBackgroundPixmap(display_, root_, picture);
    XClearWindow(display_, root_);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
      XChangeProperty(display_, root_, atom(name), XA_PIXMAP, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&picture), 1);
    char id[32];
    std::snprintf(id, sizeof id, "ok 0x%lx", picture);
    return finish(id);
  }

  std::string pixmap(const std::string& id_text) {
    auto id = parse_window(id_text);
    if (!id) return "error: usage: pixmap <id>";
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, *id, &root, &x, &y, &width, &height, &border, &depth);
    return finish("ok " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                  std::to_string(depth));
  }

  std::string pointer(const std::string& x_text, const std::string& y_text) {
    auto x = parse_number<int>(x_text);
    auto y = parse_number<int>(y_text);
    if (!x || !y) return "error: usage: pointer <x> <y>";
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, *x, *y);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &window_x, &window_y, &mask);
    char id[32];
    std::snprintf(id, sizeof id, "ok 0x%lx", child);
    return finish(id);
  }

  std::string grab(bool take, const std::string& mods_text, const std::string& keysym_text) {
    auto mods = parse_modifiers(mods_text);
    if (!mods) return "error: unknown modifier in " + mods_text;
    KeySym keysym = XStringToKeysym(keysym_text.c_str());
    if (keysym == NoSymbol) return "error: unknown keysym " + keysym_text;
    KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) return "error: no key for " + keysym_text;
    if (take) {
      XGrabKey(display_, code, *mods, root_, False, GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(display_, code, *mods, root_);
    }
    return finish("ok");
  }

  Display* display_;
  Window root_;
  std::map<Window, XWindowAttributes> restore_;  // geometry of windows made full screen
};

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11-peer: cannot open display %s\n", XDisplayName(nullptr));
    return 1;
  }
  XSetErrorHandler(record_error);
  Peer peer(display);
  for (std::string line; std::getline(std::cin, line);) {
    auto answer = peer.run(line);
    if (!answer) break;
    std::cout << *answer << std::endl;
  }
  XCloseDisplay(display);
  return 0;
}
