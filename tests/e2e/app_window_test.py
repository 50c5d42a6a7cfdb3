"""The real app under Xvfb. With the web UI: the window with the product's icons, the page on
screen, close and reopen, the gate and a second launch. With the stub page (kestara-ui-stub),
which runs script of its own in the web view: pictures through both asset roads, a video that
plays and seeks through the loopback server, and local storage across a restart."""
import ctypes
import json
import os
import re
import subprocess
import tempfile
import time
import unittest

import applib
import test_media
import xvfb

CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "web",
                      "shell-config")


def send_close_request(display, window):
    """A WM_DELETE_WINDOW client message, as a window manager sends for the close button."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x.XOpenDisplay(display.encode())
    assert dpy
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def png_argb(path):
    """The picture's (width, height) and its pixels as _NET_WM_ICON holds them: ARGB cardinals,
    not premultiplied, row by row."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                          check=True).stdout.split()
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True,
                         check=True).stdout
    pixels = [raw[i + 3] << 24 | raw[i] << 16 | raw[i + 1] << 8 | raw[i + 2]
              for i in range(0, len(raw), 4)]
    return (int(size[0]), int(size[1])), pixels


class WindowCase(unittest.TestCase):
    program = "kestara-ui"

    def setUp(self):
        self.display = xvfb.Xvfb(1400, 900)
        self.app = applib.App(program=self.program)

    def tearDown(self):
        self.app.stop()
        self.display.stop()

    def env(self):
        return self.app.env(DISPLAY=self.display.display, NO_AT_BRIDGE="1")

    def launch(self, *args):
        with open(self.app.stderr_path, "ab") as err:
            self.app.proc = subprocess.Popen(["dbus-run-session", "--", self.app.exe, *args],
                                             env=self.env(), stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=err)

    def ui_log(self):
        try:
            with open(self.app.ui_log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def x(self, *argv):
        return subprocess.run(argv, env=self.env(), capture_output=True, text=True,
                              timeout=applib.TIMEOUT).stdout

    def window(self):
        tree = self.x("xwininfo", "-root", "-tree")
        m = re.search(r"(0x[0-9a-f]+) \"Corvane\": .* (\d+)x(\d+)\+", tree)
        return (int(m.group(1), 16), int(m.group(2)), int(m.group(3))) if m else None

    def wm_icons(self, wid):
        """The window's _NET_WM_ICON: {(width, height): pixels}."""
        # -len: xprop cuts a property short at about 250 kB, less than the three sizes fill.
        out = self.x("xprop", "-id", str(wid), "-len", "4000000", "-notype", "-f", "_NET_WM_ICON",
                     "32c", " = $0+", "_NET_WM_ICON")
        _, equals, values = out.partition(" = ")
        self.assertTrue(equals, out)
        numbers = [int(v) for v in values.split(",")]
        icons = {}
        while numbers:
            width, height = numbers[0], numbers[1]
            icons[(width, height)] = numbers[2:2 + width * height]
            numbers = numbers[2 + width * height:]
        return icons

    def map_state(self, wid):
        return re.search(r"Map State: (\w+)", self.x("xwininfo", "-id", str(wid))).group(1)

    def screenshot(self):
        shot = os.path.join(self.app.tmp, "shot.png")
        subprocess.run(["import", "-display", self.display.display, "-window", "root", shot],
                       check=True, timeout=applib.TIMEOUT)
        return shot


class Window(WindowCase):
    def test_the_window_and_the_web_ui(self):
        self.launch()
        self.app.wait_stderr("KESTARA_SLO ui_ready_ms ", 60)
        wid, width, height = applib.wait_for(self.window, "the window")
        self.assertEqual((width, height), (1120, 720))
        self.assertEqual(len(re.findall(r"\"Corvane\"", self.x("xwininfo", "-root", "-tree"))), 1)
        self.assertIn("program specified minimum size: 900 by 600",
                      self.x("xprop", "-id", str(wid), "WM_NORMAL_HINTS"))
        # The product's icons, every size the configuration lists, pixel for pixel.
        with open(os.path.join(CONFIG, "app.json")) as f:
            listed = json.load(f)["identity"]["icons"]
        expected = dict(png_argb(os.path.join(CONFIG, name)) for name in listed)
        self.assertEqual(sorted(expected), [(32, 32), (128, 128), (256, 256)])
        icons = self.wm_icons(wid)
        self.assertEqual(sorted(icons), sorted(expected))
        for size, pixels in expected.items():
            self.assertEqual(icons[size], pixels, size)
            self.assertTrue(any(p >> 24 for p in icons[size]), size)  # not blank

        def painted():
            # Not blank: the sidebar, the header and their texts give the window many colours.
            shot = self.screenshot()
            colours = subprocess.run(["convert", shot, "-crop", "1120x720+0+0", "-format", "%k",
                                      "info:"], capture_output=True, text=True, check=True).stdout
            return int(colours) > 50

        applib.wait_for(painted, "the web UI on screen", 20)

        send_close_request(self.display.display, wid)
        applib.wait_for(lambda: self.map_state(wid) == "IsUnMapped", "the window to hide")
        self.assertIsNone(self.app.proc.poll())
        self.assertTrue(self.app.engine_pids())

        second = subprocess.run([self.app.exe], env=self.env(), capture_output=True,
                                timeout=applib.TIMEOUT)
        self.assertEqual(second.returncode, 0)
        self.assertIn(b"reopen forwarded: true", second.stderr)
        applib.wait_for(lambda: self.map_state(wid) == "IsViewable", "the window to come back")

        applib.send_to_gate(self.app.gate, b" quit \n")
        self.assertEqual(self.app.proc.wait(timeout=applib.TIMEOUT), 0)
        self.assertFalse(os.path.exists(self.app.gate))
        self.assertTrue(self.app.engine_pids(), "the engine runs on")
        self.assertEqual(self.ui_log(), "", "the web UI logged an error")


class StubPage(WindowCase):
    program = "kestara-ui-stub"

    def test_assets_video_and_local_storage(self):
        image = os.path.join(self.app.tmp, "red.png")
        subprocess.run(["convert", "-size", "40x30", "xc:red", image], check=True)
        clip = test_media.path("motion.webm")
        self.launch(f"kestara://view/stub?image={image}&video={clip}")
        applib.wait_for(lambda: "stub ready runs=1" in self.ui_log(), "the stub page", 60)
        self.app.wait_stderr("KESTARA_SLO ui_ready_ms ")
        applib.wait_for(lambda: "image asset loaded 40x30" in self.ui_log(), "the asset: picture")
        applib.wait_for(lambda: "image loopback loaded 40x30" in self.ui_log(), "the loopback picture")
        # WebKit's media pipeline is slow to start on a loaded machine, like the page itself.
        m = applib.wait_for(lambda: re.search(r"video (played|failed).*", self.ui_log()), "the video", 60)
        self.assertRegex(m.group(0), r"video played [\d.]+ seeked 3\.\d+ of 4\.\d+")

        def painted():
            # The page's own background colour fills the window.
            pixel = subprocess.run(["convert", self.screenshot(), "-format", "%[hex:p{200,300}]",
                                    "info:"], capture_output=True, text=True, check=True).stdout
            return pixel.upper().startswith("1D6FD8")

        applib.wait_for(painted, "the page on screen", 20)

        applib.send_to_gate(self.app.gate, b"quit\n")
        self.assertEqual(self.app.proc.wait(timeout=applib.TIMEOUT), 0)
        self.launch()
        applib.wait_for(lambda: "stub ready runs=2" in self.ui_log(), "local storage to survive", 60)


if __name__ == "__main__":
    unittest.main()
