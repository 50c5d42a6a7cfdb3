"""End-to-end test of still wallpapers in the real engine under its own Xvfb: pictures of every
format reach the screen with each fit, the root window carries the picture and its properties
(also once the engine has exited), and a picture that cannot be shown changes nothing."""
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import test_media
import x11_peer
import xvfb
from binaries import program
from kestarad_test import Engine

RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)


def banded_ppm(path):
    """160x60: four upright bands of 40 pixels, red, green, blue and white."""
    bands = [bytes(RED), bytes(GREEN), bytes(BLUE), bytes(WHITE)]
    row = b"".join(bands[x // 40] for x in range(160))
    with open(path, "wb") as f:
        f.write(b"P6\n160 60\n255\n" + row * 60)


def make_pictures(folder):
    """The banded picture as PNG, JPEG, WebP and HEIC; their paths by extension."""
    source = os.path.join(folder, "bands.ppm")
    banded_ppm(source)
    paths = {}
    for ext, args in (("png", []), ("jpg", ["-q:v", "2"]), ("webp", ["-lossless", "1"])):
        paths[ext] = os.path.join(folder, "bands." + ext)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, *args,
                        paths[ext]], check=True, timeout=60)
    paths["heic"] = os.path.join(folder, "bands.heic")
    subprocess.run(["heif-enc", "-q", "95", "-o", paths["heic"], paths["png"]], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    return paths


def pixel(server, x, y):
    out = subprocess.run([program("x-probe"), "pixel", str(x), str(y)], env=server.env(),
                         capture_output=True, text=True, timeout=10, check=True).stdout
    return tuple(int(v) for v in out.split())


def near(colour, expected, tolerance=60):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def root_properties(server):
    out = subprocess.run(["xprop", "-root", "_XROOTPMAP_ID", "ESETROOT_PMAP_ID"],
                         env=server.env(), capture_output=True, text=True, timeout=10).stdout
    return dict(re.findall(r"^(\w+)\(PIXMAP\): pixmap id # (0x[0-9a-f]+)", out, re.M))


# Probe points and colours of the banded picture on a 320x240 screen, per fit.
FITS = {
    "fill": [((10, 120), GREEN), ((310, 120), BLUE), ((160, 10), None)],
    "fit": [((10, 120), RED), ((310, 120), WHITE), ((160, 20), BLACK)],
    "stretch": [((10, 20), RED), ((310, 20), WHITE), ((160, 230), None)],
    "center": [((10, 120), BLACK), ((100, 120), RED), ((230, 120), WHITE)],
}


class StillsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        self.pictures = make_pictures(self.folder)
        self.server = xvfb.start(320, 240)
        self.addCleanup(self.server.stop)
        self.engine = Engine(self, env={"DISPLAY": self.server.display}).start()
        self.client = self.engine.wait_serving()
        self.addCleanup(self.client.close)
        self.next_id = 0

    def call(self, method, params):
        self.next_id += 1
        return self.client.reply(self.next_id, method, params)

    def apply(self, path, kind="Image"):
        reply = self.call("apply", {"item": {"path": path, "kind": kind}, "screens": []})
        return reply["result"]

    def wait_for(self, probes, what):
        deadline = time.monotonic() + 10
        while True:
            seen = [pixel(self.server, x, y) for (x, y), _ in probes]
            if all(near(s, c) if c is not None else s != BLACK
                   for s, (_, c) in zip(seen, probes)):
                return
            self.assertLess(time.monotonic(), deadline, f"{what}: saw {seen}")
            time.sleep(0.1)

    def test_every_format_reaches_the_screen_and_the_root_keeps_it(self):
        for ext in ("png", "jpg", "webp", "heic"):
            self.assertEqual(self.apply(self.pictures[ext]), {"applied": True}, ext)
            self.wait_for(FITS["fill"], ext)
            properties = root_properties(self.server)
            self.assertEqual(set(properties), {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
            self.assertEqual(properties["_XROOTPMAP_ID"], properties["ESETROOT_PMAP_ID"])
        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        # No engine window is left: what shows is the root's own background.
        self.wait_for(FITS["fill"], "root after exit")

    def test_fits_show_at_once_and_set_gravity_changes_them(self):
        self.assertEqual(self.apply(self.pictures["png"]), {"applied": True})
        self.wait_for(FITS["fill"], "fill")
        screen = self.call("get_system", {})["result"]["screens"][0]["id"]
        for fit in ("fit", "stretch", "center", "fill"):
            self.call("set_gravity", {"screen": screen, "fit": fit})
            self.wait_for(FITS[fit], fit)

    def test_a_picture_that_cannot_show_changes_nothing(self):
        self.assertEqual(self.apply(self.pictures["png"]), {"applied": True})
        self.wait_for(FITS["fill"], "first picture")
        before = root_properties(self.server)
        corrupt = os.path.join(self.folder, "corrupt.png")
        with open(self.pictures["png"], "rb") as f:
            head = f.read(60)
        with open(corrupt, "wb") as f:
            f.write(head)
        missing = os.path.join(self.folder, "missing.png")
        text = os.path.join(self.folder, "notes.txt")
        with open(text, "w") as f:
            f.write("not a picture")
        for path, error in ((corrupt, "decode error: could not decode image: " + corrupt),
                            (missing, "decode error: wallpaper file not found: " + missing),
                            (text, "unsupported wallpaper format")):
            self.assertEqual(self.apply(path), {"applied": False, "error": error})
            self.assertEqual(root_properties(self.server), before)
            self.wait_for(FITS["fill"], "after " + os.path.basename(path))
        # The root itself still shows the first picture once the engine's windows are gone.
        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        self.wait_for(FITS["fill"], "root after exit")

    def test_a_video_replaces_a_still_and_back(self):
        self.assertEqual(self.apply(self.pictures["png"]), {"applied": True})
        self.wait_for(FITS["fill"], "still")
        self.assertEqual(self.apply(test_media.path("red.mp4"), "Video"), {"applied": True})
        self.wait_for([((10, 120), RED), ((310, 120), RED)], "video")
        self.assertEqual(self.apply(self.pictures["png"]), {"applied": True})
        self.wait_for(FITS["fill"], "still again")

    def overlay_shows(self, background):
        """Whether white digits stand over the dimmed `background` (None: no check of it)."""
        row = [pixel(self.server, x, 110) for x in range(70, 250, 6)]
        corner = pixel(self.server, 10, 10)
        dimmed = background is None or (
            all(c <= b for c, b in zip(corner, background)) and max(corner) >= 60
            and not near(corner, background, 20))
        return any(near(p, WHITE, 30) for p in row) and dimmed

    def overlay_gone(self, background):
        row = [pixel(self.server, x, 110) for x in range(70, 250, 6)]
        return (not any(near(p, WHITE, 30) for p in row)
                and near(pixel(self.server, 10, 10), background, 20))

    def until(self, check, what):
        deadline = time.monotonic() + 10
        while not check():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.2)

    def test_the_timer_overlay_draws_with_alpha_and_goes_without_a_trace(self):
        backgrounds = (("bare desktop", None, BLACK),
                       ("still", (self.pictures["png"], "Image"), GREEN),
                       ("video", (test_media.path("red.mp4"), "Video"), RED))
        for name, item, colour in backgrounds:
            if item:
                self.assertEqual(self.apply(*item), {"applied": True}, name)
                self.until(lambda: near(pixel(self.server, 10, 10), colour), name)
            self.call("timer_start", {"mode": "study"})
            self.until(lambda: self.overlay_shows(None if colour == BLACK else colour),
                       f"no overlay over the {name}")
            self.call("timer_stop", {})
            self.until(lambda: self.overlay_gone(colour), f"the overlay stayed over the {name}")
        lines = self.engine.stderr().splitlines()
        self.assertEqual(lines.count("kestarad: standalone overlay windows mounted"), 2)
        self.assertEqual(lines.count("kestarad: standalone overlay windows cleared"), 2)
        self.assertEqual(lines.count(
            "kestarad: standalone overlay windows over a backdrop (no compositor)"), 1)
        self.assertNotIn("X error", self.engine.stderr())

    def test_with_a_compositor_the_overlay_window_has_alpha_of_its_own(self):
        peer = x11_peer.Peer(self, self.server.env())
        peer.say("own _NET_WM_CM_S0")
        self.call("timer_start", {"mode": "study"})
        # Nothing composites under Xvfb: the window's transparent pixels show as they are (black),
        # its digits white.
        self.until(lambda: self.overlay_shows(None), "no overlay in the see-through window")
        self.call("timer_stop", {})
        self.until(lambda: self.overlay_gone(BLACK), "the overlay stayed")
        self.assertIn("kestarad: standalone overlay windows with alpha (compositor running)",
                      self.engine.stderr().splitlines())
        self.assertNotIn("X error", self.engine.stderr())


if __name__ == "__main__":
    unittest.main()
