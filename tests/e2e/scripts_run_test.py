"""`scripts/run clip.mp4` under Xvfb, as a user starts Corvane: the desktop app's window comes up,
the engine it starts serves behind it and shows the clip on the screen around the window; Ctrl-C
(SIGINT to scripts/run) leaves nothing of it running. The programs are the build's, placed in the
test's own folder (KESTARA_BIN_DIR), so scripts/run builds nothing."""
import os
import re
import signal
import subprocess
import time
import unittest

import applib
import binaries
import test_media
import xvfb

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


class ScriptsRun(unittest.TestCase):
    def setUp(self):
        self.display = xvfb.Xvfb(1600, 900)
        self.addCleanup(self.display.stop)
        self.app = applib.App(engine=False)
        self.addCleanup(self.app.stop)
        applib.place(binaries.program("kestarad"), self.app.engine)

    def env(self):
        # CORVANE_SERVICE_URL names a service, so scripts/run starts none of its own.
        return self.app.env(DISPLAY=self.display.display, NO_AT_BRIDGE="1",
                            KESTARA_BIN_DIR=self.app.bin,
                            CORVANE_SERVICE_URL="http://127.0.0.1:9")

    def x(self, *argv):
        return subprocess.run(argv, env=self.env(), capture_output=True, text=True,
                              timeout=applib.TIMEOUT).stdout

    def window(self):
        return re.search(r"\"Corvane\": .* (\d+)x(\d+)\+", self.x("xwininfo", "-root", "-tree"))

    def pixel(self, x, y):
        """(r, g, b) of the screen at (x, y), 8 bits each."""
        text = self.x("convert", f"x:root[1x1+{x}+{y}]", "-depth", "8", "txt:-")
        return tuple(int(v) for v in re.search(r"\((\d+),(\d+),(\d+)", text).groups())

    def test_the_app_with_a_clip_and_ctrl_c(self):
        with open(self.app.stderr_path, "ab") as err:
            run = subprocess.Popen([os.path.join(ROOT, "scripts", "run"), test_media.path("red.mp4")],
                                   env=self.env(), stdin=subprocess.DEVNULL, stdout=err,
                                   stderr=err, start_new_session=True)
        try:
            applib.wait_for(self.window, "the window \"Corvane\"", 60)
            applib.wait_for(lambda: os.path.exists(self.app.socket), "the engine's socket", 30)
            self.assertTrue(self.app.engine_pids(), "the engine the app started")
            # The window sits at the top left; the clip fills the screen behind it.
            applib.wait_for(lambda: self.pixel(1500, 850)[0] > 200 and
                            self.pixel(1500, 850)[1] < 60, "the red clip on the screen", 30)
            # scripts/apply prints the engine's reply, which may come after the picture.
            applib.wait_for(lambda: '"applied": true' in self.app.stderr(), "the apply's reply", 30)
        finally:
            run.send_signal(signal.SIGINT)
            run.wait(timeout=applib.TIMEOUT)
        deadline = time.monotonic() + 10
        while self.app.strays() and time.monotonic() < deadline:
            time.sleep(0.2)
        left = {pid: self.comm(pid) for pid in self.app.strays()}
        self.assertEqual(left, {}, "processes left running after Ctrl-C")

    @staticmethod
    def comm(pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                return f.read().strip()
        except OSError:
            return "?"


if __name__ == "__main__":
    unittest.main()
