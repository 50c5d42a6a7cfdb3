"""End-to-end tests of the engine's system watchers under a private Xvfb: the screen saver as a
lock, a full-screen window of another application (also one that enters and leaves full screen
while it keeps the focus), screen changes, idle time and the figures of `get_system`. Another
application is played by x11-peer; xset, xdotool and xrandr are the user."""
import json
import os
import subprocess
import time
import unittest

import xvfb
from kestarad_test import Engine
from simlib import TIMEOUT
from x11_peer import Peer

# Quiet settings: the machine's own load during a parallel test run adds no pause reasons.
QUIET = {"pause_on_busy": False, "idle_minutes": 0, "pause_on_battery_pct": 0}


def paused(*reasons):
    return {"Paused": {"reasons": list(reasons)}}


class WatchedEngine(unittest.TestCase):
    """An engine on its own Xvfb with a client that receives its events."""

    def start_server(self):
        self.server = xvfb.Xvfb()
        self.addCleanup(self.server.stop)
        self.env = self.server.env()

    def start_engine(self, config=None, scene_config=None):
        if not hasattr(self, "server"):
            self.start_server()
        self.engine = Engine(self, env={"DISPLAY": self.server.display})
        # The machine's own session bus and its desktop portal have no say in these tests.
        self.engine.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        os.makedirs(self.engine.data_dir, exist_ok=True)
        with open(os.path.join(self.engine.data_dir, "config.json"), "w") as f:
            json.dump({**QUIET, **(config or {})}, f)
        if scene_config is not None:
            with open(os.path.join(self.engine.data_dir, "scene_config.json"), "w") as f:
                json.dump(scene_config, f)
        self.engine.start()
        self.client = self.engine.wait_serving()
        self.addCleanup(self.client.close)
        # A reply means the connection's task runs: it follows the event broadcast from here on.
        self.state = self.client.reply(1, "get_state")["result"]
        self.next_id = 2

    def call(self, method, params=None):
        self.next_id += 1
        reply = self.client.reply(self.next_id, method, params)
        self.assertNotIn("error", reply, reply)
        return reply["result"]

    def run_tool(self, *argv):
        subprocess.run(argv, env=self.env, check=True, timeout=TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def next_event(self, name, wait):
        """The payload of the next event `name` within `wait` seconds, or None."""
        deadline = time.monotonic() + wait
        while self.client.has_line(max(0.0, deadline - time.monotonic())):
            event = json.loads(self.client.line()).get("params", {})
            if name in event:
                return event[name]
        return None

    def next_state(self, wait):
        """The payload of the next StateChanged within `wait` seconds, or None."""
        return self.next_event("StateChanged", wait)

    def expect_state(self, expected, wait=10):
        self.assertEqual(self.next_state(wait), expected, self.engine.stderr())
        self.assertEqual(self.call("get_state")["playback"], expected)

    def expect_stderr(self, line, wait=10):
        deadline = time.monotonic() + wait
        while line not in self.engine.stderr().splitlines():
            self.assertLess(time.monotonic(), deadline, self.engine.stderr())
            time.sleep(0.05)


class NoDisplayTest(unittest.TestCase):
    def test_power_watching_runs_and_screen_watching_is_disabled(self):
        engine = Engine(self).start()
        engine.wait_serving().close()
        deadline = time.monotonic() + TIMEOUT
        line = "kestarad: screen watching disabled (no X display)"
        while line not in engine.stderr().splitlines():
            self.assertLess(time.monotonic(), deadline, engine.stderr())
            time.sleep(0.05)
        self.assertNotIn("power watching disabled", engine.stderr())


class LockAndFullScreenTest(WatchedEngine):
    def test_screen_saver_pauses_as_a_lock_and_motion_resumes(self):
        self.start_engine()
        self.run_tool("xset", "s", "activate")
        self.expect_state(paused("ScreenLocked"))
        self.run_tool("xdotool", "mousemove_relative", "1", "1")
        self.expect_state("Active")

    def test_a_full_screen_window_in_front_pauses(self):
        self.start_engine()
        peer = Peer(self, self.env)
        big = peer.say("window Player 0 0 320 240")
        small = peer.say("window Editor 10 10 100 80")
        peer.say(f"activate {big}")
        self.expect_state(paused("FullscreenApp"))
        peer.say(f"close {big}")
        peer.say(f"activate {small}")
        self.expect_state("Active")

    def test_the_window_in_front_entering_and_leaving_full_screen_pauses_and_resumes(self):
        self.start_engine()
        peer = Peer(self, self.env)
        player = peer.say("window Player 20 20 100 80")
        peer.say(f"activate {player}")
        # The focus never moves again: only the window's own state tells.
        for _ in range(2):
            peer.say(f"fullscreen {player} on")
            self.expect_state(paused("FullscreenApp"))
            peer.say(f"fullscreen {player} off")
            self.expect_state("Active")
        # A full-screen window that goes away takes its pause along, and is no longer followed.
        peer.say(f"fullscreen {player} on")
        self.expect_state(paused("FullscreenApp"))
        peer.say(f"close {player}")
        self.expect_state("Active")
        self.assertNotIn("X error", self.engine.stderr())


class AppOpenTest(WatchedEngine):
    def test_a_ruled_class_in_front_is_the_app_open_signal(self):
        rules = {"app_rules": [{"bundle_id": "KestaraProbe", "scene": "focus"}]}
        self.start_engine(scene_config=rules)
        peer = Peer(self, self.env)
        probe = peer.say("window KestaraProbe 10 10 50 50")
        other = peer.say("window Editor 60 60 50 50")
        peer.say(f"activate {probe}")
        self.expect_stderr("kestarad: app-open signal KestaraProbe")
        peer.say(f"activate {other}")
        self.expect_stderr("kestarad: app-open signal off")


class SystemFiguresTest(WatchedEngine):
    def test_the_second_sample_has_cpu_and_memory(self):
        self.start_engine()
        self.call("get_system")
        figures = self.call("get_system")
        self.assertIsInstance(figures["cpu_pct"], float)
        self.assertGreaterEqual(figures["ram_mb"], 1)


class ScreenChangeTest(WatchedEngine):
    def test_each_mode_change_settles_into_one_state_change(self):
        self.start_engine()
        self.run_tool("xrandr", "--newmode", "160x120", "1", "160", "161", "162", "163", "120",
                      "121", "122", "123")
        self.run_tool("xrandr", "--addmode", "screen", "160x120")
        self.run_tool("xrandr", "--output", "screen", "--mode", "160x120")
        self.assertIsNotNone(self.next_state(5), self.engine.stderr())
        self.assertIsNone(self.next_state(1.5))  # settled: one change, one event
        screen = self.call("get_system")["screens"][0]
        self.assertEqual((screen["width_px"], screen["height_px"]), (160, 120))
        self.run_tool("xrandr", "--output", "screen", "--mode", "320x240")
        self.assertIsNotNone(self.next_state(5), self.engine.stderr())
        self.assertIsNone(self.next_state(1.5))
        self.run_tool("xrandr", "--fb", "320x240")
        self.assertIsNone(self.next_state(2))


if __name__ == "__main__":
    unittest.main()
