"""End-to-end test of full screen under real window managers: openbox and marco each toggle full
screen on a client window of another application (wmctrl asks the manager, as its key binding
would), and the engine over its socket pauses on entering and resumes on leaving, ten times under
each; the longest of these waits is printed (the goal is a second). The managers set the state and
resize the window in an order of their own, and leave the state while the window still covers the
screen."""
import os
import subprocess
import sys
import time
import unittest

from kestarad_watchers_test import WatchedEngine, paused
from simlib import TIMEOUT
from x11_peer import Peer

MANAGERS = (["openbox"], ["marco", "--no-composite"])
TOGGLES = 10
PATIENCE = 10.0  # seconds a loaded machine may take from the manager's request to the new state


class ManagedFullScreenTest(WatchedEngine):
    def test_toggling_full_screen_pauses_and_resumes(self):
        for manager in MANAGERS:
            with self.subTest(manager=manager[0]):
                self.toggle_under(manager)

    def start_manager(self, argv):
        # Without a session bus: marco's settings stay in memory, nothing is activated.
        env = {k: v for k, v in self.env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env["GSETTINGS_BACKEND"] = "memory"
        manager = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            manager.terminate()
            manager.wait(TIMEOUT)
        self.addCleanup(stop)
        deadline = time.monotonic() + TIMEOUT
        while subprocess.run(["wmctrl", "-m"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            self.assertIsNone(manager.poll(), f"{argv[0]} ended")
            self.assertLess(time.monotonic(), deadline, f"{argv[0]} does not manage the screen")
            time.sleep(0.1)

    def toggle_under(self, manager):
        self.start_server()
        self.start_manager(manager)
        self.start_engine()
        peer = Peer(self, self.env)
        player = peer.say("window Player 20 20 100 80")
        self.run_tool("wmctrl", "-i", "-a", player)
        waits = []
        for _ in range(TOGGLES):
            for expected in (paused("FullscreenApp"), "Active"):
                asked = time.monotonic()
                self.run_tool("wmctrl", "-i", "-r", player, "-b", "toggle,fullscreen")
                self.assertEqual(self.next_state(PATIENCE), expected, self.engine.stderr())
                waits.append(time.monotonic() - asked)
        print(f"{manager[0]}: new state within {max(waits):.2f} s (longest of {len(waits)})",
              file=sys.stderr)
        self.assertIsNone(self.next_state(0.5))  # no state of its own in between
        self.assertNotIn("X error", self.engine.stderr())


if __name__ == "__main__":
    unittest.main()
