"""End-to-end tests of the focus timer, the scenes and screen-share mode through kestarad-sim in
virtual time: the timer requests and "timer.json", phase ends and wall-clock jumps, the overlay
and display-awake calls, time rules, camera and app signals, screen-share mode and the scene
requests."""
import json
import os
import shutil
import tempfile
import unittest

from simlib import Sim, calls_named, media_file, error_event

START = 1_700_000_000  # the fake wall clock's start (UTC)
TIMER_EVENTS = ("TimerStarted", "TimerPhaseChanged", "TimerFinished", "TimerStopped")
WINDOW_CALLS = ("avplayer.create", "avplayer.set_overlay", "stills.show", "overlay_pool.sync",
                "set_lock_screen_overlay", "set_display_awake", "show_lock_screen")


def scene(scene_id, source="Keep", **more):
    return {"id": scene_id, "name": scene_id.title(), "source": source,
            "pause": {"ignore_idle": False, "ignore_busy": False}, "protected": False, **more}


class SceneSimTest(unittest.TestCase):
    def start(self, screens="1", config=None, rules=None, scenes=None):
        sim = Sim(args=["--screens", screens], env={"KESTARA_VIDEO_ENGINE": ""})
        self.addCleanup(sim.stop)
        os.makedirs(sim.data_dir, exist_ok=True)
        for name, record in (("config.json", config), ("scene_config.json", rules),
                             ("scenes.json", scenes)):
            if record is not None:
                with open(os.path.join(sim.data_dir, name), "w") as f:
                    json.dump(record, f)
        sim.start()
        self.client = sim.wait_serving()
        self.addCleanup(self.client.close)
        self.sim = sim
        self.events()
        return sim

    def media(self, name):
        return media_file(self.sim, name)

    def request(self, method, params=None):
        self.request_id = getattr(self, "request_id", 0) + 1
        return self.client.reply(self.request_id, method, params)

    def call(self, method, params=None):
        reply = self.request(method, params)
        self.assertTrue(reply["ok"], reply)
        return reply["result"]

    def refused(self, method, params=None):
        reply = self.request(method, params)
        self.assertFalse(reply["ok"], reply)
        return reply["error"]

    def events(self):
        """Every event up to a marker broadcast now, as (name, payload) pairs."""
        self.sim.control("events 1 marker")
        out = []
        while True:
            line = self.client.line()
            if line == error_event("marker 1"):
                return out
            [(name, payload)] = json.loads(line)["params"].items()
            out.append((name, payload))

    def names(self, wanted=None):
        return [n for n, _ in self.events() if wanted is None or n in wanted]

    def lines(self):
        return self.sim.stderr().splitlines()

    def new_lines(self):
        """The stderr lines since the last call."""
        lines = self.lines()
        seen = getattr(self, "seen_lines", 0)
        self.seen_lines = len(lines)
        return lines[seen:]

    def state(self):
        return self.call("get_state")

    def timer_file(self):
        with open(os.path.join(self.sim.data_dir, "timer.json")) as f:
            return json.loads(f.read())

    def still_on(self):
        return {w["screen"]: w["path"] for w in map(json.loads, self.sim.control("shown"))}


class TimerTest(SceneSimTest):
    def test_the_four_requests_their_file_events_and_phase_ends(self):
        self.start()
        params = {"mode": "discreet", "focus_min": 2, "break_min": 1, "long_break_min": 3,
                  "long_every": 2}
        started = self.call("timer_start", params)["timer"]
        self.assertEqual(started["ends_at_unix"], START + 120)
        self.assertEqual(self.names(), ["TimerStarted"])
        self.assertEqual(list(self.timer_file()), ["version", "running", "paused", "mode", "config",
                                                   "phase", "focus_completed", "ends_at_unix",
                                                   "saved_at_unix"])
        self.call("timer_pause")
        self.assertEqual(self.names(), ["StateChanged"])
        self.assertIn("kestarad: pomodoro paused (focus)", self.lines())
        saved = self.timer_file()
        self.assertEqual(saved["remaining_secs"], 120)
        self.assertNotIn("ends_at_unix", saved)
        self.sim.control("advance 10000")
        resumed = self.call("timer_pause")["timer"]
        self.assertEqual(resumed["ends_at_unix"], START + 130)
        self.assertIn("kestarad: pomodoro resumed (focus)", self.lines())

        skipped = self.call("timer_skip")["timer"]
        self.assertEqual((skipped["phase"], skipped["focus_completed"]), ("short_break", 1))
        self.assertEqual(self.names(TIMER_EVENTS), ["TimerPhaseChanged"])
        self.new_lines()
        self.sim.control("advance 60000")  # the short break ends
        self.assertEqual(self.names(TIMER_EVENTS), ["TimerFinished", "TimerPhaseChanged"])
        self.assertEqual([l for l in self.new_lines() if "pomodoro →" in l],
                         ["kestarad: pomodoro → focus (discreet)"])

        # A jump over the focus end and the long break's end: one pass, one snapshot.
        ends = self.state()["timer"]["ends_at_unix"]
        self.sim.control(f"wall-clock {ends + 180 + 10}")
        self.sim.control("advance 1000")
        events = [(n, p) for n, p in self.events() if n in TIMER_EVENTS]
        self.assertEqual([n for n, _ in events], ["TimerFinished", "TimerPhaseChanged",
                                                  "TimerFinished", "TimerPhaseChanged"])
        self.assertEqual([p["phase"] for n, p in events if n == "TimerFinished"],
                         ["focus", "long_break"])
        self.assertEqual(len({json.dumps(p["timer"]) for _, p in events}), 1)
        self.assertEqual(events[-1][1]["timer"]["focus_completed"], 2)

        self.assertEqual(self.call("timer_stop"), {"timer": None})
        self.assertEqual([(n, p) for n, p in self.events() if n in TIMER_EVENTS],
                         [("TimerStopped", {"mode": "discreet", "focus_completed": 2})])
        self.assertFalse(os.path.exists(os.path.join(self.sim.data_dir, "timer.json")))
        self.assertIn("kestarad: pomodoro stopped", self.lines())

        self.assertEqual(self.refused("timer_pause"), "no pomodoro running")
        self.call("timer_start", {"mode": "discreet"})
        self.assertEqual(self.refused("timer_start", {"mode": "discreet", "focus_min": 0}),
                         "focus_min must be at least 1 minute")
        self.assertEqual(self.refused("timer_start", {"mode": "discreet", "focus_min": 2 ** 63}),
                         "focus_min is too large")
        self.assertEqual(self.state()["timer"]["config"]["focus_min"], 25)

    def test_the_catch_up_after_a_century_is_bounded(self):
        self.start()
        self.call("timer_start", {"mode": "discreet", "focus_min": 1, "break_min": 1,
                                  "long_break_min": 1, "long_every": 4})
        self.events()
        gap = 100 * 365 * 86400 + 30
        self.sim.control(f"wall-clock {START + gap}")
        self.sim.control("advance 1000")
        self.assertLessEqual(len(self.names(TIMER_EVENTS)), 16)
        ended = gap // 60  # every phase lasts a minute
        timer = self.state()["timer"]
        self.assertEqual(timer["focus_completed"], (ended + 1) // 2)
        position = ended % 8
        self.assertEqual(timer["phase"], "focus" if position % 2 == 0 else
                         "long_break" if position == 7 else "short_break")

    def test_overlay_cadence_and_the_display_awake_assertion(self):
        self.start()
        self.sim.control("calls-clear")
        self.call("timer_start", {"mode": "study"})  # the study scene: a big timer, ignore idle
        self.assertEqual(calls_named(self.sim, "set_display_awake"), [])
        self.sim.control("advance 4000")
        self.assertEqual(calls_named(self.sim, "set_display_awake"),
                         [("set_display_awake", [True])])
        frames = [json.loads(l)["frame"] for l in self.sim.control("overlays")]
        self.assertEqual([f["remaining_secs"] for f in frames], [3000, 2999, 2998, 2997, 2996])
        self.assertEqual(frames[-1]["kind"], "BigTimer")
        self.assertEqual(len(calls_named(self.sim, "set_lock_screen_overlay")), 1)
        self.call("timer_pause")
        self.sim.control("advance 2000")
        self.call("timer_pause")
        self.call("timer_stop")
        self.assertEqual(calls_named(self.sim, "set_display_awake"),
                         [("set_display_awake", [v]) for v in (True, False, True, False)])
        self.assertEqual([l for l in self.lines() if "display-awake" in l],
                         [f"kestarad: display-awake assertion {w}"
                          for w in ("held", "released", "held", "released")])
        lock = calls_named(self.sim, "set_lock_screen_overlay")
        self.assertEqual(len(lock), 4)  # start, pause, resume, stop
        self.assertIsNone(lock[-1][1][0])
        self.assertIsNone(json.loads(self.sim.control("overlays")[-1])["frame"])

    def test_a_ring_is_drawn_only_when_it_changes_and_counter_counts(self):
        self.start()
        self.call("timer_start", {"mode": "discreet", "break_min": 1})
        self.sim.control("advance 5000")
        self.call("timer_pause")
        self.sim.control("advance 2000")
        self.call("timer_pause")
        self.sim.control("advance 2000")
        ends = self.call("timer_skip")["timer"]["ends_at_unix"]
        self.sim.control(f"wall-clock {ends}")  # the break ends at the next pass
        self.sim.control("advance 1000")
        frames = [json.loads(l)["frame"] for l in self.sim.control("overlays")]
        self.assertEqual([(f["kind"], f["phase"], f["paused"]) for f in frames],
                         [("Ring", "focus", False), ("Ring", "focus", True),
                          ("Ring", "focus", False), ("Ring", "short_break", False),
                          ("Ring", "focus", False)])

        self.start(config={"overlay_style_pomodoro": "counter"})
        self.call("timer_start", {"mode": "discreet"})
        self.sim.control("advance 3000")
        frames = [json.loads(l)["frame"] for l in self.sim.control("overlays")]
        self.assertEqual({(f["kind"], f["style"]) for f in frames}, {("BigTimer", "WithPhase")})
        self.assertEqual(len(frames), 4)


class SceneTest(SceneSimTest):
    def test_a_time_rule_applies_its_still_and_the_wallpaper_comes_back(self):
        self.start(rules={"time_rules": [{"window": {"hours": {"start_minutes": 1080,
                                                             "end_minutes": 360}},
                                          "scene": "evening"}]})
        evening = self.media("evening.png")
        before = self.media("before.mp4")
        self.call("apply", {"item": {"path": before, "kind": "Video"}, "screens": []})
        self.call("save_scene", {"scene": scene("evening", {"Still": {"path": evening,
                                                                      "kind": "Image"}})})
        self.sim.control("utc-offset 60")
        # Local 17:59:50 on the day of the start.
        local_day = (START + 3600) // 86400 * 86400
        self.sim.control(f"wall-clock {local_day + 17 * 3600 + 59 * 60 + 50 - 3600}")
        self.events()
        self.sim.control("advance 10000")
        self.assertNotIn("WallpaperApplied", self.names())
        self.sim.control("advance 3000")
        self.assertIn("WallpaperApplied", self.names())
        self.assertIn("kestarad: scene evening (time_of_day)", self.lines())
        self.sim.control(f"wall-clock {local_day + 6 * 3600 - 3600 + 86400}")
        self.sim.control("advance 6000")
        self.assertIn("kestarad: scene — today's behavior — (none)", self.lines())
        self.assertEqual(self.state()["current"]["path"], before)

    def test_time_rules_need_an_offset_and_solar_ones_a_location(self):
        self.start(rules={"location": {"custom": {"latitude": 0.0, "longitude_east": 0.0}},
                          "time_rules": [
                              {"window": {"solar": "night"}, "scene": "night"},
                              {"window": {"hours": {"start_minutes": 600, "end_minutes": 780}},
                               "scene": "focus"}]})
        day = START // 86400 * 86400
        # At 12:00 UTC the night rule, listed first, does not match; the hours rule does.
        self.sim.control(f"wall-clock {day + 12 * 3600}")
        self.sim.control("advance 4000")
        self.assertEqual(self.state()["scene"], {"active": "focus", "base": None,
                                                 "signals": ["time_of_day"],
                                                 "via": "time_of_day"})
        # Without a UTC offset no time rule holds, hours rules included.
        self.sim.control("utc-offset none")
        self.sim.control("advance 6000")
        self.assertEqual(self.state()["scene"]["active"], None)
        self.sim.control("utc-offset 0")
        self.sim.control(f"wall-clock {day + 23 * 3600}")
        self.sim.control("advance 4000")
        self.assertEqual(self.state()["scene"]["active"], "night")

    def test_a_camera_must_hold_three_seconds(self):
        self.start()
        # Passes come each second; the first after the report starts the debounce.
        self.sim.control("camera on")
        self.sim.control("advance 3000")  # seen on for 2 s of passes
        self.sim.control("camera off")
        self.sim.control("advance 6000")
        self.assertFalse([l for l in self.lines() if l.startswith("kestarad: scene")])
        self.sim.control("camera on")
        self.sim.control("advance 4000")  # 3 s of passes
        self.assertEqual(self.state()["scene"], {"active": "meeting", "base": None,
                                                 "signals": ["camera"], "via": "camera"})

    def test_an_app_rule_follows_the_front_app(self):
        self.start(rules={"app_rules": [{"bundle_id": "com.example.editor", "scene": "focus"}]})
        self.sim.control("front-app com.example.editor")
        self.assertIn("kestarad: app-open signal com.example.editor", self.lines())
        self.sim.control("advance 4000")
        self.assertEqual(self.state()["scene"]["via"], "app_open")
        self.sim.control("front-app none")
        self.assertIn("kestarad: app-open signal off", self.lines())
        self.sim.control("advance 5000")
        self.assertEqual(self.state()["scene"]["active"], "focus")
        self.sim.control("advance 1000")
        self.assertEqual(self.state()["scene"]["active"], None)

    def test_the_scene_requests(self):
        self.start()
        self.assertEqual(self.call("set_scene", {"id": "break"}),
                         {"active": "break", "base": "break"})
        with open(os.path.join(self.sim.data_dir, "scene_config.json")) as f:
            self.assertEqual(json.load(f)["base"], "break")
        self.assertEqual(self.refused("set_scene", {"id": "x"}), "unknown scene: x")
        self.assertEqual(self.refused("delete_scene", {"id": "meeting"}),
                         "scene meeting is preinstalled")
        self.assertEqual(self.refused("save_scene", {"scene": scene("bad", speed=3.0)}),
                         "scene speed must be between 0.25 and 2")
        saved = self.call("save_scene", {"scene": scene("mine")})
        self.assertEqual(saved["active"], "break")
        self.assertIn("mine", [s["id"] for s in saved["scenes"]])
        with open(os.path.join(self.sim.data_dir, "scenes.json")) as f:
            self.assertIn("mine", [s["id"] for s in json.load(f)["scenes"]])
        self.assertEqual(self.refused("delete_scene", {"id": "x"}), "unknown scene: x")

    def test_an_idle_engine_does_nothing_each_second(self):
        self.start()
        self.sim.control("calls-clear")
        self.sim.control("advance 30000")
        self.assertEqual(self.events(), [])
        self.assertEqual(self.sim.control("overlays"), [])
        self.assertEqual(calls_named(self.sim, *WINDOW_CALLS), [])
        self.assertFalse([l for l in self.lines() if l.startswith("kestarad: scene")])


class ScreenShareTest(SceneSimTest):
    def begin(self):
        share = os.path.join(self.share_home, "share.png")
        with open(share, "w") as f:
            f.write("media")
        a, b = self.media("a.png"), self.media("b.png")
        self.call("apply", {"item": {"path": a, "kind": "Image"}, "screens": ["1"]})
        self.call("apply", {"item": {"path": b, "kind": "Image"}, "screens": ["2"]})
        self.sim.control("advance 1000")
        self.events()
        self.sim.control("share-indicator on")
        self.sim.control("advance 224")
        self.assertEqual(self.still_on(), {"1": a, "2": b})
        self.sim.control("advance 1")
        self.assertEqual(self.still_on(), {"1": share, "2": share})
        self.assertIn(f"kestarad: screen share mode activated ({share})", self.lines())
        self.assertIn("StateChanged", self.names())
        self.assertTrue(self.state()["screen_share_active"])
        return share, a, b

    def start_with_share(self):
        # The wallpaper lies in the HOME the simulator is given, made before the start.
        self.share_home = tempfile.mkdtemp(prefix="kestara-share-")
        self.addCleanup(shutil.rmtree, self.share_home, True)
        share = os.path.join(self.share_home, "share.png")
        self.start(screens="1,2", config={"screen_share_enabled": True,
                                          "screen_share_wallpaper": {"path": share,
                                                                     "kind": "Image"}})

    def test_the_mode_starts_restores_and_keeps_the_users_choice(self):
        self.start_with_share()
        share, a, b = self.begin()
        c = self.media("c.png")
        self.call("apply", {"item": {"path": c, "kind": "Image"}, "screens": ["1"]})
        self.sim.control("advance 775")  # to the next pass
        # A one-second gap in the indicator keeps the mode.
        self.sim.control("share-indicator off")
        self.sim.control("advance 1000")
        self.sim.control("share-indicator on")
        self.sim.control("advance 3000")
        self.assertTrue(self.state()["screen_share_active"])
        self.sim.control("share-indicator off")
        self.sim.control("advance 1999")
        self.assertTrue(self.state()["screen_share_active"])
        self.sim.control("advance 1")
        self.assertFalse(self.state()["screen_share_active"])
        self.assertEqual(self.still_on(), {"1": c, "2": b})
        self.assertIn("kestarad: screen share mode ended (restored previous wallpapers)",
                      self.lines())

    def test_a_dismissed_mode_stays_off_until_the_share_ends(self):
        self.start_with_share()
        share, a, b = self.begin()
        d = self.media("d.png")
        self.call("apply", {"item": {"path": d, "kind": "Image"}, "screens": []})
        self.assertFalse(self.state()["screen_share_active"])
        self.sim.control("advance 10000")
        self.assertEqual(self.still_on(), {"1": d, "2": d})
        self.assertEqual(self.lines().count(f"kestarad: screen share mode activated ({share})"), 1)
        self.sim.control("share-indicator off")
        self.sim.control("advance 3000")
        self.sim.control("share-indicator on")
        self.sim.control("advance 1000")
        self.assertTrue(self.state()["screen_share_active"])
        # And the idle fast path does not keep the mode from starting.
        self.assertEqual(self.state()["scene"]["active"], None)


if __name__ == "__main__":
    unittest.main()
