// The sharing bars and the apps' names as X11 shows them: the recognition table, and real windows
// on a private Xvfb built like the ones the browsers map while they share.

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/share_windows.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>

#include "os/linux/proc_table.h"
#include "os/linux/tests/xvfb_fixture.h"
#include "os/linux/x11_queries.h"

namespace {

using os::WindowInfo;
using os::linux_x11::is_capture_bar;
using os::linux_x11::share_owner;

// A window with just the fields the two recognisers are tested on; an empty `owner` stands for a
// window without a class.
WindowInfo window(std::string owner, std::string name, std::string process = "",
                  std::string role = "") {
  WindowInfo w;
  w.owner = std::move(owner);
  w.name = std::move(name);
  w.process = std::move(process);
  w.role = std::move(role);
  return w;
}

TEST(ShareWindows, CaptureBars) {
  struct Case {
    WindowInfo window;
    bool bar;
  };
  // In the rows that are bars by their text, the class is empty and the sentence names an origin,
  // at its start or, as in French, further in. The same English sentence in a window with a
  // browser's class is a page title and must not match. Firefox's indicator has a class too, but
  // comes with its own title and role.
  const Case cases[] = {
      {window("", "http://127.0.0.1:8765 is sharing your screen.", "chromium"), true},
      {window("", "https://meet.example is sharing a window and audio."), true},
      {window("", "https://meet.example is sharing a Chrome tab."), true},
      {window("", "https://meet.example hat deinen Bildschirm freigegeben."), true},
      {window("", "Votre écran est partagé par le biais de l'application https://a.example."),
       true},
      {window("", "https://a.example正在共享您的屏幕。"), true},
      {window("", "\u200fيشارك https://a.example علامة تبويب متصفح Chrome."), true},
      {window("firefox-esr", "Firefox — Sharing Indicator", "firefox-esr", "WebRTCGlobalIndicator"),
       true},
      // The text without an origin, a page of that title in a browser window, other windows.
      {window("", " is sharing your screen."), false},
      {window("Chromium", "x is sharing your screen. - Chromium", "chromium"), false},
      {window("firefox-esr", "x is sharing your screen. — Mozilla Firefox", "firefox-esr",
              "browser"),
       false},
      {window("Chromium", "sharing - Chromium", "chromium"), false},
      {window("", ""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_capture_bar(c.window), c.bar) << c.window.name;
}

TEST(ShareWindows, OwnersByClassOrProcess) {
  struct Case {
    WindowInfo window;
    std::optional<std::string> owner;
  };
  // The class comes first and the process is the fallback: `Chromium` with process chromium stays
  // `Chromium`, but without a class the process name is returned in its own lower case. Some names
  // are translated, as zoom to zoom.us; with neither there is no owner.
  const Case cases[] = {
      {window("Firefox-esr", "", "firefox-esr"), "Firefox"},
      {window("", "", "firefox-esr"), "Firefox"},
      {window("Google-chrome", "", "chrome"), "Google Chrome"},
      {window("zoom", "", "zoom"), "zoom.us"},
      {window("Chromium", "", "chromium"), "Chromium"},
      {window("", "", "chromium"), "chromium"},
      {window("", ""), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(share_owner(c.window), c.owner) << c.window.owner << "/" << c.window.process;
}

// A top-level window as the browsers map theirs: a title, the owner's pid, optionally a class and
// a role.
::Window map_window(Display* display, const std::string& title, long pid, const char* res_class,
                    const char* role) {
  const ::Window w =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 150, 120, 40, 0, 0, 0);
  // Format 8 counts bytes, so the size of the UTF-8 text is right even where a dash takes three of
  // them.
  XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // For format 32 Xlib reads the data as an array of long, also where long has 64 bits, so `pid`
  // must be a long and the count is 1.
  XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // A null class leaves WM_CLASS unset, as on the Chromium bar below. Xlib only reads the strings
  // of the hint, so literals may be passed through const_cast.
  if (res_class) {
    XClassHint hint{const_cast<char*>("Browser"), const_cast<char*>(res_class)};
    XSetClassHint(display, w, &hint);
  }
  if (role)
    XChangeProperty(display, w, XInternAtom(display, "WM_WINDOW_ROLE", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(role),
                    static_cast<int>(std::char_traits<char>::length(role)));
  XMapWindow(display, w);
  // Requests can wait in Xlib's buffer; the sync sends them and waits until the server has handled
  // them, so the second connection sees the window with its properties.
  XSync(display, False);
  return w;
}

TEST(ShareWindows, BarsOnTheDisplayWithTheirProcesses) {
  xvfb::Server server;
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  // A second connection, so the windows are read back from the server as another client sees them.
  os::linux_x11::X11Queries queries(XOpenDisplay(server.display().c_str()));
  // The processes the windows name, as procfs shows them.
  const auto proc = std::filesystem::path(testing::TempDir()) / "share-windows-proc";
  // A small tree takes the place of /proc: 4100/comm holds chromium and a newline, 4200/comm
  // firefox-esr and a newline. No real processes with these pids are needed.
  for (const auto& [pid, name] : {std::pair{4100, "chromium"}, std::pair{4200, "firefox-esr"}}) {
    std::filesystem::create_directories(proc / std::to_string(pid));
    std::ofstream(proc / std::to_string(pid) / "comm") << name << "\n";
  }
  os::linux_proc::ProcTable processes(proc.string());

  map_window(display, "http://127.0.0.1:8765 is sharing your screen.", 4100, nullptr, nullptr);
  map_window(display, "Firefox — Sharing Indicator", 4200, "firefox-esr", "WebRTCGlobalIndicator");
  map_window(display, "notes", 4999, "Notes", nullptr);  // no such process
  const auto windows = queries.windows(processes);
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 3u);
  struct Seen {
    std::string name, process, role;
    std::optional<std::string> owner;
    bool bar;
  };
  std::vector<Seen> seen;
  for (const auto& w : *windows)
    seen.push_back({w.name, w.process, w.role, share_owner(w), is_capture_bar(w)});
  // A newly mapped window goes on top, so the last one mapped comes first. For notes no process is
  // found and the class gives the owner; for the Chromium bar, which has no class, the process
  // does.
  const std::vector<Seen> front_to_back = {
      {"notes", "", "", "Notes", false},
      {"Firefox — Sharing Indicator", "firefox-esr", "WebRTCGlobalIndicator", "Firefox", true},
      {"http://127.0.0.1:8765 is sharing your screen.", "chromium", "", "chromium", true},
  };
  // The loop indexes both lists with one counter, so it must not run when their lengths differ.
  ASSERT_EQ(seen.size(), front_to_back.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, front_to_back[i].name);
    EXPECT_EQ(seen[i].process, front_to_back[i].process) << seen[i].name;
    EXPECT_EQ(seen[i].role, front_to_back[i].role) << seen[i].name;
    EXPECT_EQ(seen[i].owner, front_to_back[i].owner) << seen[i].name;
    EXPECT_EQ(seen[i].bar, front_to_back[i].bar) << seen[i].name;
  }
  // Closing the connection also destroys the three windows made on it, so `queries` must have read
  // them before.
  XCloseDisplay(display);
}

}  // namespace
