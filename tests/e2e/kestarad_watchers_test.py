"""End-to-end tests of the engine's system watchers under a private Xvfb: the screen saver as a
lock, a full-screen window of another application (also one that enters and leaves full screen
while it keeps the focus), screen changes, idle time, the figures of `get_system` and a time zone
changed while the engine runs, and the desktop power manager's inhibition held in study mode.
Another application is played by x11-peer, the power manager by bus-peer on a session bus of the
test's own; xset, xdotool and xrandr are the user."""
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import binaries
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

    def start_engine(self, config=None, scene_config=None, bus=None):
        if not hasattr(self, "server"):
            self.start_server()
        self.engine = Engine(self, env={"DISPLAY": self.server.display})
        # The machine's own session bus and its desktop services have no say in these tests;
        # `bus` is one of the test's own.
        self.engine.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if bus:
            self.engine.env["DBUS_SESSION_BUS_ADDRESS"] = bus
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

    def test_the_state_and_the_size_changing_apart_pause_and_resume_on_the_later_one(self):
        """Managers may set the full-screen state before they resize, and take it away while the
        window still covers the screen; a reparenting one moves the frame, not the window."""
        self.start_engine()
        peer = Peer(self, self.env)
        for framed in (False, True):
            with self.subTest(framed=framed):
                player = peer.say("window Player 20 20 100 80")
                outer = peer.say(f"frame {player}") if framed else player
                peer.say(f"activate {player}")
                peer.say(f"state {player} fullscreen")
                self.expect_state(paused("FullscreenApp"))
                peer.say(f"move {outer} 0 0 320 240")
                peer.say(f"state {player} none")
                self.assertIsNone(self.next_state(1))  # it still covers the screen
                peer.say(f"move {outer} 20 20 100 80")
                self.expect_state("Active")
                peer.say(f"close {outer}")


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


def zone_file(hours_east):
    """The system's zone file of a whole-hour offset (the Etc names count west of UTC)."""
    name = "Etc/GMT" if hours_east == 0 else f"Etc/GMT{-hours_east:+d}"
    return os.path.join("/usr/share/zoneinfo", name)


@unittest.skipUnless(os.geteuid() == 0, "needs a mount namespace of its own")
class ZoneChangeTest(unittest.TestCase):
    """The engine sees a zone of the test's own as /etc/localtime (bound over it in a mount
    namespace of the engine's own) and the test changes it, as the user's zone setting would."""

    def test_a_new_zone_is_followed_without_a_restart(self):
        # Two whole-hour zones where it is now about 04:30 and 16:30; a time rule holds from
        # midnight to noon.
        utc_hour = time.gmtime().tm_hour
        morning = (4 - utc_hour) % 24
        morning -= 24 if morning > 14 else 0
        afternoon = (morning + 12) % 24
        afternoon -= 24 if afternoon > 14 else 0
        engine = Engine(self)
        zone = os.path.join(engine.tmp, "localtime")
        shutil.copyfile(zone_file(morning), zone)
        engine.env.pop("TZ", None)
        engine.prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                         'mount --bind "$0" /etc/localtime && exec "$@"', zone]
        os.makedirs(engine.data_dir, exist_ok=True)
        rule = {"window": {"hours": {"start_minutes": 0, "end_minutes": 720}}, "scene": "focus"}
        with open(os.path.join(engine.data_dir, "scene_config.json"), "w") as f:
            json.dump({"time_rules": [rule]}, f)
        engine.start()
        client = engine.wait_serving()
        self.addCleanup(client.close)

        def scene_becomes(active):
            deadline = time.monotonic() + 10
            while client.reply(1, "get_state")["result"]["scene"]["active"] != active:
                self.assertLess(time.monotonic(), deadline, engine.stderr())
                time.sleep(0.1)

        scene_becomes("focus")
        for step, hours in enumerate((afternoon, morning, afternoon), start=1):
            # Rewritten in place (the bound file keeps its identity but for its time).
            with open(zone_file(hours), "rb") as source, open(zone, "wb") as target:
                target.write(source.read())
            os.utime(zone, (time.time() + step * 10, time.time() + step * 10))
            scene_becomes("focus" if hours == morning else None)
        self.assertIsNone(engine.proc.poll())


class PrivateBus:
    """A session bus of the test's own: dbus-daemon without service activation."""

    def __init__(self, test, directory):
        path = os.path.join(directory, "bus")
        config = os.path.join(directory, "bus.conf")
        with open(config, "w") as f:
            f.write(f"<busconfig><type>session</type><listen>unix:path={path}</listen>"
                    "<auth>EXTERNAL</auth><policy context='default'>"
                    "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
                    "<allow own='*'/></policy></busconfig>\n")
        self.proc = subprocess.Popen(["dbus-daemon", "--nofork", f"--config-file={config}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(path):
            test.assertLess(time.monotonic(), deadline, "dbus-daemon does not listen")
            time.sleep(0.02)
        self.address = f"unix:path={path}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(TIMEOUT)


class DisplayAwakeTest(WatchedEngine):
    def test_study_mode_holds_the_power_managers_inhibition_and_gives_it_back(self):
        self.start_server()
        directory = tempfile.mkdtemp(prefix="kestara-bus-")
        self.addCleanup(shutil.rmtree, directory, True)
        bus = PrivateBus(self, directory)
        manager = subprocess.Popen([binaries.program("bus-peer"), "screensaver"],
                                   env={**self.env, "DBUS_SESSION_BUS_ADDRESS": bus.address},
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def stop_manager():
            manager.stdin.close()
            manager.wait(TIMEOUT)
            reader.join()
            manager.stdout.close()
        self.addCleanup(stop_manager)

        lines = queue.Queue()
        reader = threading.Thread(
            target=lambda: [lines.put(line.rstrip("\n")) for line in manager.stdout])
        reader.start()

        def heard(wait=10):
            try:
                return lines.get(timeout=wait)
            except queue.Empty:
                return None

        self.assertEqual(heard(), "ready")
        self.start_engine(bus=bus.address)
        held = "Inhibit kestarad / Kestara pomodoro \u2014 study mode"
        self.call("timer_start", {"mode": "study"})
        self.assertEqual(heard(), held, self.engine.stderr())
        self.call("timer_stop")
        self.assertEqual(heard(), "UnInhibit 41")
        # Held again, and given back as the engine stops.
        self.call("timer_start", {"mode": "study"})
        self.assertEqual(heard(), held)
        self.engine.stop()
        self.assertEqual(heard(), "UnInhibit 42")
        self.assertIsNone(heard(0.5))


if __name__ == "__main__":
    unittest.main()
