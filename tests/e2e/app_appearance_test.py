"""The real app follows the desktop's dark appearance under Xvfb: the theme name an XSETTINGS
manager (xsettingsd) publishes, and the colour scheme of a desktop portal on the session bus
(bus-peer portal), which wins where it states a preference. The page, on its "auto" theme, turns dark
and back within SWITCH seconds of each change."""
import subprocess
import sys
import time
import unittest

import applib
import binaries
from app_window_test import WindowCase
from kestarad_appearance_test import SettingsManager

SWITCH = 2.0
SETTLE = 8.0
NO_PREFERENCE, DARK, LIGHT = 0, 1, 2


def window_brightness(env, width, height, step=32):
    """The mean brightness, 0 (black) to 1 (white), of every `step`th pixel of the screen's
    top-left width x height, read by x-probe."""
    points = [str(v) for y in range(0, height, step) for x in range(0, width, step) for v in (x, y)]
    out = subprocess.run([binaries.program("x-probe"), "watch", "0", *points], env=env,
                         capture_output=True, text=True, timeout=10, check=True).stdout
    values = [int(v) for v in out.split()]
    return sum(values) / (255 * len(values))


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
        """The window's mean brightness, 0 (black) to 1 (white)."""
        return window_brightness(self.env(), 1120, 720)

    def shows(self, dark, timeout=SWITCH):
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
