"""End-to-end test of corvane-ext-play, the extension's looping renderer on the real backends (FFmpeg,
Cairo, X11) under its own Xvfb: the picture moves, _CORVANE_FRAME rises, a ring overlay paints the
top edge in its colour, and a studio overlay is saved as a PNG for review, its ring's progress
glowing beyond the stroke and its digits over a blurred shadow."""
import os
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import xvfb
from binaries import program
from x_screen import pixel, wait_for

TIMEOUT = 30


def frame_property(server, window):
    out = subprocess.run(["xprop", "-id", str(window), "_CORVANE_FRAME"], env=server.env(),
                         capture_output=True, text=True, timeout=10).stdout
    if "=" not in out:
        return None
    frames, pts_ms = (int(v) for v in out.split("=")[1].split(","))
    return frames, pts_ms


class ExtPlayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.ramp = os.path.join(cls.dir.name, "ramp.mp4")
        cls.black = os.path.join(cls.dir.name, "black.mp4")
        cls.grey = os.path.join(cls.dir.name, "grey.mp4")
        # A grey level that climbs all the time: two reads a second apart always differ.
        for path, source in ((cls.ramp, "color=black:s=320x240:r=30,format=gray,geq=lum='mod(T*100,200)+20'"),
                             (cls.black, "color=black:s=320x240:r=30"),
                             (cls.grey, "color=0x808080:s=320x240:r=30")):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "2",
                            "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "2", path],
                           check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def setUp(self):
        self.server = xvfb.Xvfb(320, 240)
        self.addCleanup(self.server.stop)

    def play(self, *args):
        proc = subprocess.Popen([program("corvane-ext-play"), *args, "--size", "320x240"],
                                env=self.server.env(), stdout=subprocess.PIPE, text=True)

        def stop():
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.addCleanup(stop)
        line = proc.stdout.readline().split()
        self.assertEqual(line[0], "window")
        return proc, int(line[1])

    def test_plays_and_counts_frames(self):
        proc, window = self.play(self.ramp)
        first = wait_for(lambda: frame_property(self.server, window), "a first frame")
        before = pixel(self.server.env(), 160, 120)
        wait_for(lambda: pixel(self.server.env(), 160, 120) != before, "the picture to move on")
        later = wait_for(lambda: (frames := frame_property(self.server, window))[0] > first[0] + 10
                         and frames, "ten more frames")
        self.assertGreater(later[1], first[1])
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)

    def test_ring_overlay_paints_the_top_edge(self):
        ring = ('{"style":"ring","ringColorHex":"#ff0000","dim":0,"modeLabel":"","phaseLabel":"",'
                '"phaseTotalSecs":100,"remainingSecs":0,"paused":true,"focusCompleted":0,"longEvery":4,'
                '"isStudy":false}')
        self.play(self.black, "--overlay", ring)

        def red_top():
            r, g, b = pixel(self.server.env(), 160, 4)
            return r > 200 and g < 40 and b < 40
        wait_for(red_top, "a red top edge")
        r, g, b = pixel(self.server.env(), 160, 120)
        self.assertLess(r, 40)

    def test_studio_png_with_its_glow_and_blurred_shadows(self):
        artifacts = os.path.join(os.environ["KESTARA_BIN_DIR"], "..", "artifacts")
        os.makedirs(artifacts, exist_ok=True)
        out = os.path.join(artifacts, "ext-studio-960x540.png")
        studio = ('{"style":"studio","ringColorHex":"#2bb5a8","dim":0.25,"modeLabel":"Focus",'
                  '"phaseLabel":"Focus 2 of 4","phaseTotalSecs":1500,"remainingSecs":900,"paused":true,'
                  '"focusCompleted":1,"longEvery":4,"isStudy":false}')
        # A flat grey clip: the shadows' darkening is measured against the same grey whichever
        # frame is up when the picture is taken.
        subprocess.run([program("corvane-ext-play"), self.grey, "--size", "960x540", "--overlay", studio,
                        "--png", out, "--at", "0.5"], env=self.server.env(), check=True, timeout=TIMEOUT)
        with open(out, "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", header[16:24]), (960, 540))
        rgb = subprocess.run(["convert", out, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True, timeout=TIMEOUT).stdout

        def at(x, y):
            i = (y * 960 + x) * 3
            return tuple(rgb[i:i + 3])

        # The picture is a flat grey, dimmed. At 960 x 540 the ring has radius 103.2 about
        # (480, 270), a stroke of 7.1 and a glow radius of 10.8; 40 % of it is done, clockwise
        # from the top, so its right side glows in the accent (43, 181, 168) and its left side
        # does not.
        grey = at(20, 20)
        self.assertTrue(grey[0] == grey[1] == grey[2] and 30 < grey[0] < 200, grey)
        for dx in (4, 8):
            r, g, b = at(480 + 103 + 4 + dx, 270)
            self.assertGreaterEqual(min(g - r, b - r), 5, f"glow {dx} px out: {(r, g, b)}")
        self.assertEqual(at(480 - 103 - 4 - 4, 270), grey)  # beside the bare track

        # The texts inside the ring (mode label, digits, phase label) over their shadows: the grey
        # is darker near the ink and less so further out, up to ten pixels away. An offset copy
        # of the text would leave everything two pixels from the ink untouched.
        box = range(390, 570), range(200, 322)
        ink = {(x, y) for y in box[1] for x in box[0] if min(at(x, y)) > (grey[0] + 255) // 2}
        self.assertGreater(len(ink), 500, "no text")
        distance, frontier = {p: 0 for p in ink}, ink
        for d in range(1, 13):
            frontier = {(x + i, y + j) for x, y in frontier for i in (-1, 0, 1) for j in (-1, 0, 1)
                        if x + i in box[0] and y + j in box[1]} - distance.keys()
            distance.update((p, d) for p in frontier)

        def darkening(d):
            ring = [p for p, dist in distance.items() if dist == d]
            return sum(grey[0] - at(*p)[0] for p in ring) / len(ring)

        dark = {d: darkening(d) for d in (3, 6, 10, 12)}
        self.assertGreater(dark[3], 3, dark)
        self.assertGreater(dark[3], dark[6], dark)
        self.assertGreater(dark[6], dark[10], dark)
        self.assertLess(dark[12], 1.5, dark)

if __name__ == "__main__":
    unittest.main()
