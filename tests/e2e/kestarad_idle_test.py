"""The engine's idle pause under a private Xvfb: with `idle_minutes` 1 and no input, playback
pauses for "Idle" after about a minute; pointer motion resumes it within the idle watch's period.
The one slow watcher test, with its own ctest timeout."""
import time
import unittest

from kestarad_watchers_test import WatchedEngine, paused


class IdleTest(WatchedEngine):
    def test_a_minute_without_input_pauses_and_motion_resumes(self):
        # The idle time counts from the server's start, inside start_engine: the engine's own start
        # can come late on a loaded machine.
        started = time.monotonic()
        self.start_engine(config={"idle_minutes": 1})
        self.assertEqual(self.next_state(90), paused("Idle"), self.engine.stderr())
        self.assertGreaterEqual(time.monotonic() - started, 50)
        self.run_tool("xdotool", "mousemove_relative", "1", "1")
        moved = time.monotonic()
        self.assertEqual(self.next_state(10), "Active")
        self.assertLess(time.monotonic() - moved, 6)


if __name__ == "__main__":
    unittest.main()
