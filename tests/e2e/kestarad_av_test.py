"""End-to-end test of the primary video road in the real engine: an Xvfb of 1280x360 split into two
640x360 RandR monitors, an H.264 clip flipping red and blue every half second applied to both.
One pipeline serves both screens; pause freezes them, a short pause resumes live, a long one
releases the decoder and keeps the picture, the resume rebuilds; speed and fit act; a WebM falls
back to libmpv, a corrupt file fails on both roads; SIGTERM after a pause exits cleanly.
A portrait clip stored turned (a phone's) stands upright live, in its kept frame and in its
lock-screen still; the timer overlay covers the whole screen, bars included. Grabs of the screen
are saved under the build folder's kestarad-av/."""
import glob
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import xvfb
from binaries import program
from kestarad_test import Engine
from x_screen import wait_for

WIDTH, HEIGHT = 1280, 360
RED, BLUE, BLACK = "red", "blue", "black"
STAGE_LINE = re.compile(r"KESTARA_SLO create_stages_ms probe=\d+\.\d{3} item_ready=\d+\.\d{3} "
                        r"player=\d+\.\d{3} looper=\d+\.\d{3} first_frame=\d+\.\d{3}")
RESUME_STAGES = re.compile(r"KESTARA_SLO resume_stages_ms item_create=\S+ looper_create=\S+ "
                           r"ready=\S+ playing=\S+ display=\S+ motion=\S+ seek_land_delta=\S+ "
                           r"prebuilt=\S+")
RELEASED = "kestarad: paused wallpaper released its decoder (frame kept on every screen)"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args], check=True,
                   timeout=120)


def make_clips(folder):
    """flip.mp4: 4:3, red then blue for half a second each; flip.webm the same as WebM;
    turned.mp4: stored 160x90 with blue left and red right, to be shown turned (red above blue,
    90x160)."""
    colours = ["-f", "lavfi", "-i", "color=red:size=160x120:rate=30:duration=0.5",
               "-f", "lavfi", "-i", "color=blue:size=160x120:rate=30:duration=0.5",
               "-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]"]
    clips = {name: os.path.join(folder, name)
             for name in ("flip.mp4", "flip.webm", "bad.mp4", "turned.mp4")}
    ffmpeg(*colours, "-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv420p", clips["flip.mp4"])
    ffmpeg(*colours, "-c:v", "libvpx-vp9", "-deadline", "realtime", clips["flip.webm"])
    stored = os.path.join(folder, "stored.mp4")
    ffmpeg("-f", "lavfi", "-i", "color=red:size=160x90:rate=30:duration=3",
           "-vf", "drawbox=x=0:y=0:w=80:h=90:color=blue:t=fill", "-c:v", "libx264",
           "-pix_fmt", "yuv420p", stored)
    # This ffmpeg keeps "rotate" (a quarter turn counterclockwise) only when it copies a stream.
    ffmpeg("-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", clips["turned.mp4"])
    with open(clips["bad.mp4"], "wb") as f:
        f.write(os.urandom(32 * 1024))
    return clips


def named(rgb):
    r, g, b = rgb
    if r > 180 and g < 80 and b < 80:
        return RED
    if b > 180 and r < 80 and g < 80:
        return BLUE
    if r < 30 and g < 30 and b < 30:
        return BLACK
    return f"{r},{g},{b}"


def teal(rgb):
    """The ring's default colour, at any of its alphas over black."""
    r, g, b = rgb
    return g > 25 and b > 20 and g > r + 15 and b > r + 10


def raw_rgb(path):
    """(width, height, bytes of 8-bit RGB) of the picture file at `path`."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                          timeout=20, check=True).stdout
    width, height = (int(v) for v in size.split())
    rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         timeout=20, check=True).stdout
    return width, height, rgb


class Picture:
    """A picture file's pixels."""

    def __init__(self, path):
        self.path = path
        self.width, self.height, self.rgb = raw_rgb(path)

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


class Screen:
    """Reads pixels of the display through x-probe, and whole grabs through ImageMagick."""

    def __init__(self, server):
        self.env = server.env()
        self.shots = os.path.normpath(os.path.join(os.path.dirname(program("")), "..",
                                                   "kestarad-av"))
        os.makedirs(self.shots, exist_ok=True)

    def rgb(self, x, y):
        out = subprocess.run([program("x-probe"), "pixel", str(x), str(y)], env=self.env,
                             capture_output=True, text=True, timeout=10, check=True).stdout
        return tuple(int(v) for v in out.split())

    def colour(self, x, y):
        return named(self.rgb(x, y))

    def grab(self, name):
        """The whole screen now, kept as `name`.png."""
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=30, check=True)
        return Picture(path)

    def watch(self, points, seconds):
        """The colours seen at each of `points` over the same `seconds`, sampled by one x-probe
        every 10 ms: a loaded machine slows the start of a process, not the sampling."""
        coordinates = [str(v) for point in points for v in point]
        out = subprocess.run([program("x-probe"), "watch", str(int(seconds * 1000)), *coordinates],
                             env=self.env, capture_output=True, text=True,
                             timeout=seconds + 30, check=True).stdout
        rounds = [[int(v) for v in line.split()] for line in out.splitlines()]
        return [[named(tuple(values[3 * i:3 * i + 3])) for values in rounds]
                for i in range(len(points))]

    def colours(self, x, y, seconds):
        """The colours seen at (x, y) over `seconds`, in order."""
        return self.watch([(x, y)], seconds)[0]

    def colours_at(self, points, seconds):
        """The sets of colours seen at each of `points` over the same `seconds`."""
        return [set(seen) for seen in self.watch(points, seconds)]

    def flips(self, x, y, seconds):
        seen = self.colours(x, y, seconds)
        return sum(1 for a, b in zip(seen, seen[1:]) if a != b)

    def windows(self):
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env,
                             capture_output=True, text=True, timeout=10).stdout
        return out.count("\n     0x")


class PrimaryRoadTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="kestara-av-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        self.clips = make_clips(folder)
        server = xvfb.start(WIDTH, HEIGHT)
        self.addCleanup(server.stop)
        for name, geometry, output in (("left", "640/170x360/95+0+0", "screen"),
                                       ("right", "640/170x360/95+640+0", "none")):
            subprocess.run(["xrandr", "--setmonitor", name, geometry, output], env=server.env(),
                           check=True, timeout=10)
        self.screen = Screen(server)
        self.engine = Engine(self, env={"DISPLAY": server.display})
        # No smart pause: a busy or idle machine must not pause the wallpapers under test.
        os.makedirs(self.engine.data_dir, exist_ok=True)
        with open(os.path.join(self.engine.data_dir, "config.json"), "w") as f:
            json.dump({"pause_on_busy": False, "idle_minutes": 0, "pause_on_battery_pct": 0,
                       "overlay_screen": "all"}, f)
        self.engine.start()
        self.client = self.engine.wait_serving()
        self.addCleanup(self.client.close)
        self.next_id = 1

    def call(self, method, params=None):
        self.next_id += 1
        reply = self.client.reply(self.next_id, method, params)
        self.assertTrue(reply["ok"], reply)
        return reply.get("result")

    def lines(self):
        return self.engine.stderr().splitlines()

    def wait_line(self, pattern, count=1, timeout=15):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if sum(1 for line in self.lines() if regex.fullmatch(line)) >= count:
                return
            time.sleep(0.1)
        self.fail(f"no line {pattern!r} in {self.lines()[-20:]}")

    def wait_moving(self, x, y, timeout=15):
        deadline = time.monotonic() + timeout
        while len(set(seen := self.screen.colours(x, y, 1.2))) < 2:
            self.assertLess(time.monotonic(), deadline,
                            f"({x}, {y}) never moved: it showed {sorted(set(seen))}; the engine "
                            f"said {self.lines()[-20:]}")

    def wait_colours(self, x, y, accept, what, timeout=15):
        """Waits until the colours seen at (x, y) over 0.6 s satisfy `accept`: a loaded machine may
        take a while to carry out a command, so the assertions after it start from a settled screen."""
        deadline = time.monotonic() + timeout
        while not accept(set(self.screen.colours(x, y, 0.6))):
            self.assertLess(time.monotonic(), deadline, f"({x}, {y}) never showed {what}")

    def wait_still(self, x, y):
        self.wait_colours(x, y, lambda seen: len(seen) == 1, "a still picture")

    def apply(self, clip):
        return self.call("apply", {"item": {"path": clip, "kind": "Video"}, "screens": []})

    def test_one_pipeline_for_two_screens_with_pause_speed_fit_fallback_and_stop(self):
        screens = [s["id"] for s in self.call("get_system")["screens"]]
        self.assertEqual(len(screens), 2)
        clip = self.clips["flip.mp4"]
        self.assertEqual(self.apply(clip), {"applied": True})
        self.assertEqual(self.lines().count(f"kestarad: video engine avplayer for {clip}"), 2)
        self.assertEqual(sum(1 for line in self.lines() if STAGE_LINE.fullmatch(line)), 1)
        for x in (320, 960):
            self.wait_moving(x, 180)
        with open(f"/proc/{self.engine.proc.pid}/maps") as maps:
            self.assertNotIn("libmpv", maps.read())

        # A short pause freezes both screens; the resume plays live. The pause may take a moment
        # to show on a loaded machine, but the resume must come before the decoder is let go (3 s).
        paused = time.monotonic()
        self.call("pause")
        while True:
            seen = self.screen.colours_at([(320, 180), (960, 180)], 1.2)
            if all(len(colours) == 1 for colours in seen):
                break
            self.assertLess(time.monotonic() - paused, 1.6, f"no still picture: {seen}")
        self.call("resume")
        self.wait_line(r"KESTARA_SLO resume_presented_ms \d+\.\d{3} \(live\)")
        self.wait_moving(320, 180)

        # A long one lets the decoder go and keeps the picture; the resume rebuilds.
        self.call("pause")
        for x in (320, 960):
            self.wait_still(x, 180)
        shown = {self.screen.colour(x, 180) for x in (320, 960)}
        self.wait_line(re.escape(RELEASED), timeout=8)
        # One frame is kept for every screen, the pipeline's own: a screen a frame behind when the
        # pause landed on a flip may switch to it, but no screen shows anything else.
        kept = [self.screen.colour(x, 180) for x in (320, 960)]
        self.assertEqual(len(set(kept)), 1, kept)
        self.assertIn(kept[0], shown)
        self.call("resume")
        self.wait_line(r"KESTARA_SLO resume_presented_ms \d+\.\d{3} \(rebuilt\)")
        self.wait_line(RESUME_STAGES.pattern)
        for x in (320, 960):
            self.wait_moving(x, 180)

        # Twice the speed, about twice the flips.
        normal = self.screen.flips(960, 180, 3)
        self.call("set_speed", {"rate": 2.0})
        self.wait_line(re.escape("kestarad: playback speed 2x (player rate 2)"))
        faster = self.screen.flips(960, 180, 3)
        self.assertGreater(faster, normal * 1.5, (normal, faster))
        self.call("set_speed", {"rate": 1.0})

        # Fit and centre on the left screen: black where no video goes; the right one unchanged.
        self.call("set_gravity", {"screen": screens[0], "fit": "fit"})
        self.wait_colours(20, 180, lambda seen: seen == {BLACK}, "the fit's bar")
        self.assertEqual(set(self.screen.colours(20, 180, 0.6)), {BLACK})
        self.assertNotIn(BLACK, self.screen.colours(660, 180, 0.6))
        self.call("set_gravity", {"screen": screens[0], "fit": "center"})
        self.wait_colours(200, 180, lambda seen: seen == {BLACK}, "the centred clip's border")
        self.assertEqual(set(self.screen.colours(200, 180, 0.6)), {BLACK})
        self.assertLessEqual(set(self.screen.colours(320, 180, 1.2)), {RED, BLUE})
        self.assertNotIn(BLACK, self.screen.colours(840, 180, 0.6))

        # A WebM falls back to libmpv and plays.
        webm = self.clips["flip.webm"]
        self.assertEqual(self.apply(webm), {"applied": True})
        self.assertTrue(any(line.startswith(f"kestarad: avplayer could not load {webm} (decode "
                                            "error: AVFoundation cannot play")
                            and "unsupported container video/webm); falling back to mpv" in line
                            for line in self.lines()), self.lines()[-10:])
        self.wait_moving(960, 180)

        # A corrupt file fails on both roads and leaves no window behind.
        windows = self.screen.windows()
        self.next_id += 1
        reply = self.client.reply(self.next_id, "apply",
                                  {"item": {"path": self.clips["bad.mp4"], "kind": "Video"},
                                   "screens": []})
        self.assertFalse(reply["result"]["applied"])
        self.assertRegex(reply["result"]["error"], r"^decode error: avplayer: decode error: .*; "
                                                   r"mpv: decode error: .*")
        self.assertEqual(self.screen.windows(), windows)

        # Back on the primary road, SIGTERM a second after a pause ends cleanly and soon: a pause
        # landing on the loop's wrap once left the main thread stuck and the stop waiting on it.
        self.assertEqual(self.apply(clip), {"applied": True})
        self.call("pause")
        time.sleep(1)
        sent = time.monotonic()
        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        # Within the stop's budget, well below the half minute a logout waits; a lock-screen still
        # a loaded machine may still be making is given up.
        self.assertLess(time.monotonic() - sent, 10, self.lines()[-10:])
        self.assertNotIn("overran", self.engine.stderr())
        self.assertNotIn("Sanitizer", self.engine.stderr())
        self.assertEqual(self.screen.windows(), 0)

    def shows(self, samples):
        return all(self.screen.colour(x, y) == colour for (x, y), colour in samples)

    def restyle_focus(self, overlay):
        """Gives the timer's scene, "focus", another overlay."""
        scenes = self.call("list_scenes")
        focus = next(scene for scene in scenes["scenes"] if scene["id"] == "focus")
        self.call("save_scene", {"scene": dict(focus, overlay=overlay)})

    def test_a_turned_clip_stands_upright_and_the_overlay_covers_the_whole_screen(self):
        left = self.call("get_system")["screens"][0]["id"]
        clip = self.clips["turned.mp4"]
        self.assertEqual(self.apply(clip), {"applied": True})
        # Filled, the upright 90x160 picture shows its middle: red above blue on both screens
        # (sideways it would be red left of blue).
        upright = [((x, y), colour) for x in (160, 480, 800, 1120)
                   for y, colour in ((60, RED), (300, BLUE))]
        wait_for(lambda: self.shows(upright), "the turned clip upright")
        self.screen.grab("turned-fill")

        # Fitted by its turned size: a narrow picture between black bars.
        self.call("set_gravity", {"screen": left, "fit": "fit"})
        fitted = [((100, 180), BLACK), ((540, 180), BLACK), ((320, 60), RED), ((320, 300), BLUE)]
        wait_for(lambda: self.shows(fitted), "the turned clip fitted upright")
        live = self.screen.grab("turned-live")

        # Four seconds into a pause the decoder goes; the kept frame looks like the live one.
        self.call("pause")
        self.wait_line(re.escape(RELEASED), timeout=10)
        kept = self.screen.grab("turned-kept")
        differing = sum(1 for y in range(0, HEIGHT, 2) for x in range(0, WIDTH // 2, 2)
                        if max(abs(a - b) for a, b in zip(live.at(x, y), kept.at(x, y))) > 60)
        self.assertLess(differing, WIDTH // 2 * HEIGHT // 4 // 100, "kept frame differs")

        # The lock-screen still stands upright too.
        stills = os.path.join(self.engine.data_dir, "lockscreen", "*.jpg")
        still = Picture(wait_for(lambda: glob.glob(stills), "the lock-screen still")[0])
        self.assertEqual((still.width, still.height), (90, 160))
        self.assertEqual([named(still.at(45, y)) for y in (20, 140)], [RED, BLUE])

        self.call("resume")
        self.wait_line(r"KESTARA_SLO resume_presented_ms \d+\.\d{3} \(rebuilt\)")

        # The ring of a running timer runs along the screen's top edge, over the bars too...
        self.call("timer_start", {"mode": "discreet"})
        self.wait_line(re.escape("kestarad: scene focus (timer)"))
        wait_for(lambda: all(teal(self.screen.rgb(x, 2)) for x in (60, 580))
                 and self.screen.colour(60, 180) == BLACK, "the ring along the top edge")
        self.screen.grab("ring-top-fit")
        # ... and along the bottom one.
        self.restyle_focus({"Ring": {"edge": "Bottom"}})
        wait_for(lambda: all(teal(self.screen.rgb(x, HEIGHT - 3)) for x in (60, 580))
                 and not teal(self.screen.rgb(60, 2)), "the ring along the bottom edge")
        self.screen.grab("ring-bottom-fit")

        # Centred, the picture keeps its own size; the studio card is centred on the screen, its
        # ring over the black around the picture.
        self.call("set_gravity", {"screen": left, "fit": "center"})
        self.restyle_focus({"BigTimer": {"style": "Studio", "dim": 0.0}})

        def card_centred():
            shot = self.screen.grab("studio-center")

            def lit(x, y):
                inside_picture = 272 <= x < 368 and 97 <= y < 263
                return not inside_picture and max(shot.at(x, y)) > 20

            row = [x for x in range(WIDTH // 2) if lit(x, HEIGHT // 2)]
            column = [y for y in range(HEIGHT) if lit(240, y)]
            return (row and column and abs(row[0] + row[-1] - WIDTH // 2) <= 6
                    and row[-1] - row[0] > 180 and abs(column[0] + column[-1] - HEIGHT) <= 6)

        wait_for(card_centred, "the studio card centred on the screen")
        self.call("timer_stop")


if __name__ == "__main__":
    unittest.main()
