"""End-to-end tests of the desktop's appearance in the real engine under a private Xvfb: the theme
name that an XSETTINGS manager (xsettingsd) publishes picks the light or the dark variant of a
screen's rotation at start and moves the screen between them as the manager changes its theme,
goes and comes; without a manager or a session bus the engine stays light and quiet."""
import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from kestarad_watchers_test import WatchedEngine
from x11_peer import Peer
from x_screen import pixel, wait_for

LIGHT, DARK = (240, 230, 200), (20, 30, 90)
# A theme switch shows on the screen within this many seconds.
SWITCH = 2.0


def solid_png(path, colour):
    """A 16x16 PNG of one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\0" + bytes(colour) * 16 for _ in range(16))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def near(colour, expected, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class SettingsManager:
    """xsettingsd on the test's display with one setting, the theme name."""

    def __init__(self, test, env, theme):
        self.config = os.path.join(tempfile.mkdtemp(), "xsettingsd.conf")
        test.addCleanup(subprocess.run, ["rm", "-rf", os.path.dirname(self.config)])
        self.write(theme)
        self.proc = subprocess.Popen(["xsettingsd", "-c", self.config], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        peer = Peer(test, env)
        wait_for(lambda: peer.say("owner _XSETTINGS_S0") != "0x0", "xsettingsd's selection", 10)

    def write(self, theme):
        with open(self.config, "w") as f:
            f.write(f'Net/ThemeName "{theme}"\n')

    def set_theme(self, theme):
        """The new theme, published as xsettingsd does on SIGHUP."""
        self.write(theme)
        self.proc.send_signal(signal.SIGHUP)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(10)


class AppearanceTest(WatchedEngine):
    def setUp(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        self.light, self.dark = (os.path.join(folder, name) for name in ("light.png", "dark.png"))
        solid_png(self.light, LIGHT)
        solid_png(self.dark, DARK)
        self.start_server()

    def item(self, path):
        return {"path": path, "kind": "Image"}

    def rotate_with_dark_variant(self, dark):
        """One screen rotation with a light picture and its dark variant, shown at once: the
        dark one when `dark`."""
        self.call("set_rotation", {
            "version": 1,
            "default": {"items": [self.item(self.light)], "interval_ms": 3_600_000,
                        "dark_variants": [self.item(self.dark)]},
            "per_screen": {}})
        self.call("next")
        self.assertEqual(self.next_event("WallpaperApplied", 10),
                         {"item": self.item(self.dark if dark else self.light)})
        self.shows(DARK if dark else LIGHT, "the picture of the appearance")

    def shows(self, colour, what, timeout=10):
        wait_for(lambda: near(pixel(self.env, 160, 120), colour), what, timeout)

    def expect_switch(self, dark):
        """The screen moves to the variant within SWITCH seconds of the theme's change."""
        started = time.monotonic()
        applied = self.next_event("WallpaperApplied", SWITCH)
        self.assertEqual(applied, {"item": self.item(self.dark if dark else self.light)},
                         self.engine.stderr())
        self.shows(DARK if dark else LIGHT, "the variant on the screen",
                   max(0.1, SWITCH - (time.monotonic() - started)))
        self.assertEqual(self.call("get_state")["appearance"], {"dark": dark})
        self.expect_stderr("kestarad: system appearance turned {} (per-screen variant switch)"
                           .format("dark" if dark else "light"))

    def test_the_theme_name_sets_the_variant_at_start_and_as_the_manager_changes_goes_and_comes(self):
        manager = SettingsManager(self, self.env, "HighContrast-Dark")
        self.start_engine()
        self.assertEqual(self.state["appearance"], {"dark": True})
        self.rotate_with_dark_variant(dark=True)
        screen = self.call("get_system")["screens"][0]["id"]
        self.assertEqual(self.call("get_state")["per_screen"], {screen: self.item(self.dark)})
        manager.set_theme("Adwaita")
        self.expect_switch(dark=False)
        manager.set_theme("Adwaita-dark")
        self.expect_switch(dark=True)
        manager.stop()
        self.expect_switch(dark=False)
        SettingsManager(self, self.env, "Nordic-DARKER")
        self.expect_switch(dark=True)

    def test_without_a_manager_or_a_bus_the_engine_stays_light_and_quiet(self):
        self.start_engine()
        self.rotate_with_dark_variant(dark=False)
        before = self.engine.stderr()
        time.sleep(3)
        self.assertEqual(self.engine.stderr(), before)
        self.assertEqual(self.call("get_state")["appearance"], {"dark": False})
        self.assertNotIn("appearance", before)


if __name__ == "__main__":
    unittest.main()
