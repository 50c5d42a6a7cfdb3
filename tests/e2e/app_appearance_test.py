"""The real app follows the desktop's dark appearance under Xvfb: the theme name an XSETTINGS
manager (xsettingsd) publishes, and the colour scheme of a desktop portal on the session bus
(bus-peer portal), which wins where it states a preference. The page, on its "auto" theme, turns dark
and back after each change; the seconds each turn took are printed (the goal is 2 s on a quiet
machine), while the test itself only gives up after PATIENCE seconds, as a loaded machine may."""
import ctypes
import subprocess
import sys
import time
import unittest

import applib
import binaries
from app_window_test import WindowCase
from kestarad_appearance_test import SettingsManager

PATIENCE = 15.0
SETTLE = 8.0
NO_PREFERENCE, DARK, LIGHT = 0, 1, 2


def window_brightness(display, width, height):
    """The mean of the screen's top-left width x height pixels, read with XGetImage."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    assert dpy
    try:
        image = x.XGetImage(dpy, x.XDefaultRootWindow(dpy), 0, 0, width, height, 0xFFFFFFFF, 2)
        assert image and image.contents.bits_per_pixel == 32
        stride = image.contents.bytes_per_line
        data = ctypes.string_at(image.contents.data, stride * height)
        total = count = 0
        for row in range(0, height, 16):
            for col in range(0, width, 16):
                at = row * stride + col * 4
                total += data[at] + data[at + 1] + data[at + 2]
                count += 1
        ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(image.contents.destroy_image)(image)
        return total / (3 * 255 * count)
    finally:
        x.XCloseDisplay(dpy)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p)]


class Portal:
    """bus-peer portal: a bus of its own with the portal's colour scheme on it."""

    def __init__(self, test, scheme):
        self.proc = subprocess.Popen([binaries.program("bus-peer"), "portal", str(scheme)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.address = self.proc.stdout.readline().strip()
        test.assertTrue(self.address.startswith("unix:path="), self.address)

    def set_scheme(self, scheme):
        self.proc.stdin.write(f"{scheme}\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class Appearance(WindowCase):
    def mean(self):
        """The window's mean brightness, 0 (black) to 1 (white), over every 16th pixel."""
        return window_brightness(self.display.display, 1120, 720)

    def shows(self, dark, timeout=PATIENCE):
        started = time.monotonic()
        applib.wait_for(lambda: (self.mean() < 0.3) if dark else (self.mean() > 0.5),
                        "the page {}".format("dark" if dark else "light"), timeout)
        return time.monotonic() - started

    def test_the_page_follows_the_theme_name_and_the_portal(self):
        manager = SettingsManager(self, self.env(), "Adwaita")
        portal = Portal(self, NO_PREFERENCE)
        with open(self.app.stderr_path, "ab") as err:
            self.app.proc = subprocess.Popen(
                [self.app.exe], env=dict(self.env(), DBUS_SESSION_BUS_ADDRESS=portal.address),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        self.app.wait_stderr("KESTARA_SLO ui_ready_ms ", 60)
        applib.wait_for(self.window, "the window")
        self.shows(dark=False, timeout=20)
        # A dark theme that only the name's rule finds dark, then the portal over a light theme.
        # The page's first seconds go to loading its views, and a change would wait behind them.
        time.sleep(SETTLE)
        seconds = []
        for change, dark in ((lambda: manager.set_theme("Nordic-Darker"), True),
                             (lambda: manager.set_theme("Adwaita"), False),
                             (lambda: portal.set_scheme(DARK), True),
                             (lambda: portal.set_scheme(LIGHT), False)):
            change()
            seconds.append(self.shows(dark))
        print("page turned within " + ", ".join(f"{s:.2f}" for s in seconds) + " s", file=sys.stderr)
        self.assertEqual(self.ui_log(), "", "the web UI logged an error")


if __name__ == "__main__":
    unittest.main()
