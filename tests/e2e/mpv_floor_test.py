"""End-to-end test of mpv-floor, the bare libmpv player, under its own Xvfb with the real libmpv:
the red clip covers the screen, SIGTERM ends it cleanly and the root shows again, a corrupt file
gives mpv's error."""
import select
import signal
import subprocess
import time
import unittest

import test_media
import xvfb
from binaries import program

TIMEOUT = 30
CENTRE = (160, 120)


def pixel(server, x, y):
    out = subprocess.run([program("x-probe"), "pixel", str(x), str(y)], env=server.env(),
                         capture_output=True, text=True, timeout=10, check=True).stdout
    return tuple(int(v) for v in out.split())


def is_red(rgb):
    r, g, b = rgb
    return r > 200 and g < 50 and b < 50


def wait_for(check, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class MpvFloorTest(unittest.TestCase):
    def setUp(self):
        self.server = xvfb.start(320, 240)
        self.addCleanup(self.server.stop)

    def floor(self, clip):
        env = self.server.env()
        # Memory held by libraries that libmpv and the GL driver load and unload again looks
        # leaked to LeakSanitizer once they are gone (with dlclose made a no-op nothing leaks).
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        process = subprocess.Popen([program("mpv-floor"), test_media.path(clip)],
                                   env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.finish, process)
        return process

    @staticmethod
    def finish(process):
        if process.poll() is None:
            process.kill()
        process.communicate(timeout=TIMEOUT)

    def test_red_clip_covers_the_screen_until_sigterm(self):
        before = pixel(self.server, *CENTRE)
        self.assertFalse(is_red(before))
        floor = self.floor("red.mp4")
        ready, _, _ = select.select([floor.stdout], [], [], TIMEOUT)
        self.assertTrue(ready, "mpv-floor did not start playing")
        self.assertTrue(floor.stdout.readline().startswith("playing "))
        wait_for(lambda: is_red(pixel(self.server, *CENTRE)), "a red centre pixel")
        self.assertTrue(is_red(pixel(self.server, 5, 5)))

        floor.send_signal(signal.SIGTERM)
        self.assertEqual(floor.wait(timeout=TIMEOUT), 0)
        self.assertEqual(pixel(self.server, *CENTRE), before)

    def test_corrupt_file_gives_mpvs_error(self):
        floor = self.floor("random.mp4")
        _, err = floor.communicate(timeout=TIMEOUT)
        self.assertEqual(floor.returncode, 1)
        lines = [l for l in err.splitlines() if l.startswith("mpv-floor: mpv failed")]
        self.assertEqual(lines, [f"mpv-floor: mpv failed to play {test_media.path('random.mp4')}:"
                                 " unrecognized file format (Raw(-17))"], err)


if __name__ == "__main__":
    unittest.main()
