"""The real app under Xvfb. With the web UI: the window, the page on screen, close and reopen, the
gate and a second launch. With the stub page (kestara-ui-stub), which runs script of its own in the
web view: pictures through both asset roads, a video that plays and seeks through the loopback
server, and local storage across a restart."""
import ctypes
import os
import re
import subprocess
import tempfile
import time
import unittest

import applib
import test_media
import xvfb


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
        m = applib.wait_for(lambda: re.search(r"video (played|failed).*", self.ui_log()), "the video")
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
