"""End-to-end test of video wallpapers in the real engine under its own Xvfb: `apply` on the socket
puts the red test clip on the screen through the primary road or through libmpv, the primary road
alone refuses a WebM with its text, and the engine stops cleanly while it plays."""
import signal
import subprocess
import time
import unittest

import test_media
import xvfb
from binaries import program
from kestarad_test import Engine

REFUSED = "decode error: AVFoundation cannot play {}: unsupported container video/webm"


def centre_is_red(server):
    out = subprocess.run([program("x-probe"), "pixel", "160", "120"], env=server.env(),
                         capture_output=True, text=True, timeout=10, check=True).stdout
    r, g, b = (int(v) for v in out.split())
    return r > 200 and g < 50 and b < 50


class VideoTest(unittest.TestCase):
    def play(self, choice, name="red.mp4"):
        """Applies clip `name` under the engine choice `choice` (None: unset); returns the engine,
        its server, the clip and the reply."""
        server = xvfb.start(320, 240)
        self.addCleanup(server.stop)
        env = {"DISPLAY": server.display}
        if choice is not None:
            env["KESTARA_VIDEO_ENGINE"] = choice
        engine = Engine(self, env=env).start()
        client = engine.wait_serving()
        self.addCleanup(client.close)
        clip = test_media.path(name)
        reply = client.reply(1, "apply", {"item": {"path": clip, "kind": "Video"}, "screens": []})
        return engine, server, clip, reply

    def test_the_primary_road_plays_the_clip_and_a_stop_while_playing_is_clean(self):
        engine, server, clip, reply = self.play(None)
        self.assertEqual(reply, {"id": 1, "ok": True, "result": {"applied": True}})
        self.assertIn(f"kestarad: video engine avplayer for {clip}", engine.stderr().splitlines())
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

    def test_the_primary_alone_refuses_a_webm_with_its_text(self):
        _, _, clip, reply = self.play("avplayer", "motion.webm")
        self.assertEqual(reply, {"id": 1, "ok": True,
                                 "result": {"applied": False, "error": REFUSED.format(clip)}})


if __name__ == "__main__":
    unittest.main()
