"""End-to-end test of video wallpapers in the real engine under its own Xvfb: `apply` on the socket
puts the red test clip on the screen through libmpv, with or without the primary player's
fallback, and the engine stops cleanly while it plays."""
import signal
import subprocess
import time
import unittest

import test_media
import xvfb
from binaries import program
from kestarad_test import Engine

FALLBACK = ("kestarad: avplayer could not load {} (decode error: AVFoundation is not available on "
            "this system); falling back to mpv")
UNAVAILABLE = "decode error: AVFoundation is not available on this system"


def centre_is_red(server):
    out = subprocess.run([program("x-probe"), "pixel", "160", "120"], env=server.env(),
                         capture_output=True, text=True, timeout=10, check=True).stdout
    r, g, b = (int(v) for v in out.split())
    return r > 200 and g < 50 and b < 50


class VideoTest(unittest.TestCase):
    def play(self, choice):
        """Applies the red clip under the engine choice `choice` (None: unset); returns the engine,
        its server and the reply."""
        server = xvfb.start(320, 240)
        self.addCleanup(server.stop)
        env = {"DISPLAY": server.display}
        if choice is not None:
            env["KESTARA_VIDEO_ENGINE"] = choice
        engine = Engine(self, env=env).start()
        client = engine.wait_serving()
        self.addCleanup(client.close)
        clip = test_media.path("red.mp4")
        reply = client.reply(1, "apply", {"item": {"path": clip, "kind": "Video"}, "screens": []})
        return engine, server, clip, reply

    def test_the_fallback_plays_the_clip_and_a_stop_while_playing_is_clean(self):
        engine, server, clip, reply = self.play(None)
        self.assertEqual(reply, {"id": 1, "ok": True, "result": {"applied": True}})
        self.assertIn(FALLBACK.format(clip), engine.stderr().splitlines())
        deadline = time.monotonic() + 20
        while not centre_is_red(server):
            self.assertLess(time.monotonic(), deadline, "the clip never reached the screen")
            time.sleep(0.1)
        engine.signal(signal.SIGTERM)
        self.assertEqual(engine.wait(), 0)

    def test_mpv_alone_plays_without_the_fallback_line(self):
        engine, _, _, reply = self.play("mpv")
        self.assertEqual(reply, {"id": 1, "ok": True, "result": {"applied": True}})
        self.assertNotIn("falling back to mpv", engine.stderr())

    def test_the_primary_alone_fails_with_its_text(self):
        _, _, _, reply = self.play("avplayer")
        self.assertEqual(reply, {"id": 1, "ok": True, "result": {"applied": False, "error": UNAVAILABLE}})


if __name__ == "__main__":
    unittest.main()
