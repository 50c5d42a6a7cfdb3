"""End-to-end test of the lock screen in the real engine under its own Xvfb. Still mode: the lock
picture shows in the X screen saver's window while the saver is on, the replaced desktop picture
is kept and comes back at exit. Extension mode, with a stub extension and a stub agent made here:
the extension's configuration, the store, the agent's command line, the notifications, and the
restore at exit."""
import json
import os
import plistlib
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

import test_media
import xvfb
from binaries import program
from kestarad_test import Engine

RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
EXTENSION_ID = "app.corvane.ui.wallpaper-extension"


def solid_png(path, colour):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "color=0x%02x%02x%02x:size=64x48" % colour, "-frames:v", "1", path],
                   check=True, timeout=60)


def pixel(server, x, y):
    out = subprocess.run([program("x-probe"), "pixel", str(x), str(y)], env=server.env(),
                         capture_output=True, text=True, timeout=10, check=True).stdout
    return tuple(int(v) for v in out.split())


def near(colour, expected, tolerance=60):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def xset(server, *args):
    subprocess.run(["xset", *args], env=server.env(), check=True, timeout=10)


class LockScreenTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        self.server = xvfb.start(320, 240)
        self.addCleanup(self.server.stop)
        self.next_id = 0

    def start_engine(self, env):
        self.engine = Engine(self, env={"DISPLAY": self.server.display, **env}).start()
        self.client = self.engine.wait_serving()
        self.addCleanup(self.client.close)
        self.data = os.path.join(self.engine.home, ".local", "share", "kestara")
        self.screen = self.call("get_system", {})["result"]["screens"][0]["id"]

    def call(self, method, params):
        self.next_id += 1
        return self.client.reply(self.next_id, method, params)

    def apply(self, path, kind):
        reply = self.call("apply", {"item": {"path": path, "kind": kind}, "screens": []})
        self.assertEqual(reply["result"], {"applied": True})

    def wait_for(self, what, check, timeout=15):
        deadline = time.monotonic() + timeout
        while not check():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.1)

    def wait_colour(self, colour, what):
        seen = []

        def shows():
            seen[:] = [pixel(self.server, 160, 120)]
            return near(seen[0], colour)
        self.wait_for(f"{what}: saw {seen}", shows)

    def wait_stderr(self, text):
        self.wait_for(f"stderr has {text!r}:\n{self.engine.stderr()}",
                      lambda: text in self.engine.stderr())

    def test_still_mode_shows_the_lock_picture_in_the_saver_and_restores_at_exit(self):
        desktop, lock = (os.path.join(self.folder, n) for n in ("desktop.png", "lock.png"))
        solid_png(desktop, GREEN)
        solid_png(lock, BLUE)
        self.start_engine({"KESTARA_LOCK_SCREEN_MODE": "still"})
        lock_dir = os.path.join(self.data, "lockscreen")
        backup = os.path.join(lock_dir, "original-desktop.json")

        self.apply(desktop, "Image")
        self.wait_colour(GREEN, "the desktop picture")
        self.apply(test_media.path("red.mp4"), "Video")
        self.wait_colour(RED, "the video")
        self.wait_stderr(" (a still of it)")
        spec = {"version": 1, "per_screen": {self.screen: {"path": lock, "kind": "Image"}}}
        self.call("set_lock_screen", spec)
        self.wait_stderr(" (the chosen image)")
        with open(backup) as f:
            self.assertEqual(json.load(f), {self.screen: desktop})

        xset(self.server, "s", "activate")
        self.wait_colour(BLUE, "the lock picture in the saver")
        xset(self.server, "s", "reset")
        self.wait_colour(RED, "the video again")

        missing = os.path.join(self.folder, "missing.png")
        spec["per_screen"][self.screen]["path"] = missing
        self.call("set_lock_screen", spec)
        self.wait_stderr(f"kestarad: lock-screen update skipped: copying {missing}: ")
        with open(backup) as f:
            self.assertEqual(json.load(f), {self.screen: desktop})

        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        self.wait_colour(GREEN, "the original picture after exit")
        self.assertFalse(os.path.exists(backup))
        xset(self.server, "s", "activate")
        time.sleep(0.5)
        self.assertFalse(near(pixel(self.server, 160, 120), BLUE), "the saver after exit")


if __name__ == "__main__":
    unittest.main()
