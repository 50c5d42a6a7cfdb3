"""End-to-end tests of what plays, through kestarad-sim in virtual time: applying to screens and
its failures, what is recorded and saved, the restart, rotations and their timers, smart pause,
screen changes, and the faults mended on the way."""
import json
import os
import re
import signal
import time
import unittest

from simlib import Sim, calls_named, events_until_marker, media_file, error_event, event_line

VIDEO_CALLS = ("avplayer.create", "avplayer.set_speed", "avplayer.set_gravity", "avplayer.show",
               "avplayer.set_paused", "avplayer.close", "mpv.create", "still_windows.stop_all",
               "still_windows.stop_screens", "overlay_pool.sync", "show_lock_screen")


class PlayTest(unittest.TestCase):
    def start(self, args=(), env=None, config=None, home=None):
        sim = Sim(home=home, args=args, env={"KESTARA_VIDEO_ENGINE": "", **(env or {})})
        self.addCleanup(sim.stop)
        if config is not None:
            os.makedirs(sim.data_dir, exist_ok=True)
            with open(os.path.join(sim.data_dir, "config.json"), "w") as f:
                json.dump(config, f)
        sim.start()
        self.client = sim.wait_serving()
        self.addCleanup(self.client.close)
        self.sim = sim
        return sim

    def media(self, name):
        return media_file(self.sim, name)

    def call(self, method, params=None):
        self.request_id = getattr(self, "request_id", 0) + 1
        reply = self.client.reply(self.request_id, method, params)
        self.assertTrue(reply["ok"], reply)
        return reply["result"]

    def apply(self, path, screens=(), kind="Video"):
        return self.call("apply", {"item": {"path": path, "kind": kind}, "screens": list(screens)})

    def events_until_marker(self):
        return events_until_marker(self.sim, self.client)

    def stderr_lines(self):
        return self.sim.stderr().splitlines()

    def shown(self):
        return [json.loads(line) for line in self.sim.control("shown")]


class ApplyTest(PlayTest):
    def test_an_apply_naming_no_screens_puts_a_window_on_each(self):
        self.start(args=["--screens", "1,2"])
        a = self.media("a.mp4")
        self.events_until_marker()
        self.sim.control("calls-clear")
        self.assertEqual(self.apply(a), {"applied": True})
        calls = calls_named(self.sim, *VIDEO_CALLS)
        expected = []
        for n, screen in ((1, "1"), (2, "2")):
            window = f"avplayer-{n}"
            expected += [("avplayer.create", [screen, a, 30]), ("avplayer.set_speed", [window, 1.0]),
                         ("avplayer.set_gravity", [window, "fill"]), ("avplayer.show", [window])]
        expected += [("still_windows.stop_all", []), ("overlay_pool.sync", [None, ["1", "2"]]),
                     ("show_lock_screen", [{"path": a, "kind": "Video"}, ["1", "2"]])]
        self.assertEqual(calls, expected)
        self.assertEqual(self.events_until_marker(), [
            event_line("WallpaperApplied", {"item": {"path": a, "kind": "Video"}})])
        lines = self.stderr_lines()
        self.assertIn(f"kestarad: applied {a} (Video)", lines)
        self.assertEqual(lines.count(f"kestarad: video engine avplayer for {a}"), 2)
        # Re-applying to "2": the new window is shown before the old one closes.
        b = self.media("b.mp4")
        self.sim.control("calls-clear")
        self.apply(b, ["2"])
        names = [c for c, _ in calls_named(self.sim, "avplayer.show", "avplayer.close")]
        self.assertEqual(names, ["avplayer.show", "avplayer.close"])

    def test_failures_reply_broadcast_and_log_their_text(self):
        self.start(args=["--screens", "1,2"])
        a = self.media("a.mp4")
        gone = os.path.join(self.sim.tmp, "gone.mp4")
        cases = [
            ((self.media("a.mp3"), []), "unsupported wallpaper format"),
            ((gone, []), f"decode error: wallpaper file not found: {gone}"),
            ((a, ["9"]), "decode error: screen(s) not found: 9 (available: 1, 2); the display may "
                         "have been unplugged"),
        ]
        self.events_until_marker()
        for (path, screens), text in cases:
            self.assertEqual(self.apply(path, screens), {"applied": False, "error": text})
            self.assertEqual(self.events_until_marker(), [error_event(text)])
            self.assertIn(f"kestarad: apply failed: {text}", self.stderr_lines())
        self.sim.control("create-fail avplayer 2 boom")
        self.sim.control("create-fail mpv 2 bust")
        self.sim.control("calls-clear")
        text = "decode error: avplayer: decode error: boom; mpv: decode error: bust"
        self.assertEqual(self.apply(a), {"applied": False, "error": text})
        self.assertIn(f"kestarad: avplayer could not load {a} (decode error: boom); falling back "
                      f"to mpv", self.stderr_lines())
        self.assertEqual([w["screen"] for w in self.shown()], ["1"])
        self.assertEqual(calls_named(self.sim, "still_windows.stop_all",
                                     "still_windows.stop_screens"), [])

    def test_the_mpv_engine_makes_capped_windows(self):
        self.start(env={"KESTARA_VIDEO_ENGINE": "mpv"})
        a = self.media("a.mp4")
        self.apply(a)
        self.assertEqual(calls_named(self.sim, "mpv.create"), [("mpv.create", ["1", a, 30])])
        self.assertEqual(self.shown()[0]["window"], "mpv-1")


class RecordingTest(PlayTest):
    def test_rates_follow_their_files_and_the_file_keeps_its_key_order(self):
        self.start(args=["--screens", "2,10"])
        a, b = self.media("a.mp4"), self.media("b.mp4")
        self.apply(a)
        self.assertEqual(self.call("set_speed", {"rate": 1.5}), {"speed": 1.5})
        self.apply(b)
        self.assertEqual({w["speed"] for w in self.shown()}, {1.0})
        self.apply(a)
        self.assertEqual({w["speed"] for w in self.shown()}, {1.5})
        self.events_until_marker()
        reply = self.client.reply(99, "set_speed", {"rate": 1.3})
        self.assertEqual(reply["error"],
                         "speed must be one of [0.5, 0.75, 1.0, 1.25, 1.5, 2.0], got 1.3")
        self.assertEqual(self.events_until_marker(), [])
        self.call("set_audio", {"on": True})
        self.assertEqual({w["screen"]: w["audio"] for w in self.shown()}, {"10": True, "2": False})
        self.assertEqual(self.call("set_gravity", {"screen": "9", "fit": "fit"}),
                         {"fit": "fit", "screen": "9"})
        self.assertIn("kestarad: screen 9 fit set to Fit", self.stderr_lines())
        with open(os.path.join(self.sim.data_dir, "wallpaper.json")) as f:
            text = f.read()
        keys = [text.index(f'"{k}"') for k in ("current", "per_screen", "speeds", "audio",
                                                "gravities")]
        self.assertEqual(keys, sorted(keys))
        os.remove(os.path.join(self.sim.data_dir, "wallpaper.json"))
        os.mkdir(os.path.join(self.sim.data_dir, "wallpaper.json.tmp"))
        self.assertEqual(self.call("set_audio", {"on": False}), {"audio": False})
        self.assertTrue(any(line.startswith("kestarad: saving wallpaper state to ")
                            for line in self.stderr_lines()))

    def test_a_restart_re_applies_each_screens_own_item_and_its_fit(self):
        sim = self.start(args=["--screens", "1,2"])
        a, b = self.media("a.mp4"), self.media("b.mp4")
        self.apply(a, ["1"])
        self.apply(b, ["2"])
        self.call("set_gravity", {"screen": "2", "fit": "center"})
        self.assertEqual(sim.signal(signal.SIGTERM), 0)
        self.start(args=["--screens", "1"], home=sim.home)
        self.assertEqual(calls_named(self.sim, "avplayer.create"),
                         [("avplayer.create", ["1", a, 30])])
        self.assertIn(("stills.set_gravity", ["2", "center"]),
                      calls_named(self.sim, "stills.set_gravity"))
        # Screen 2 was missing at the restart; plugged in, it gets its own item back.
        self.sim.control("calls-clear")
        self.sim.control("screens 1 2")
        self.sim.control("advance 600")
        self.assertEqual(calls_named(self.sim, "avplayer.create"),
                         [("avplayer.create", ["2", b, 30])])


class LockScreenTest(PlayTest):
    def test_changed_video_screens_get_their_lock_screen_at_once(self):
        self.start(args=["--screens", "1,2"])
        a, b, p = self.media("a.mp4"), self.media("b.mp4"), self.media("p.png")
        self.apply(a, ["1"])
        self.apply(p, ["2"], kind="Image")
        item = {"path": b, "kind": "Video"}
        spec = {"version": 1, "per_screen": {"1": item, "2": item}}
        self.events_until_marker()
        self.sim.control("calls-clear")
        self.assertEqual(self.call("set_lock_screen", spec), {"screens": 2})
        self.assertEqual(calls_named(self.sim, "show_lock_screen"),
                         [("show_lock_screen", [item, ["1"]])])  # screen 2 shows a still
        self.assertEqual(self.events_until_marker(), [event_line("StateChanged", "Active")])
        # The spec in force again: saved, no platform call, nothing broadcast.
        os.remove(os.path.join(self.sim.data_dir, "lockscreen.json"))
        self.sim.control("calls-clear")
        self.assertEqual(self.call("set_lock_screen", spec), {"screens": 2})
        self.assertTrue(os.path.exists(os.path.join(self.sim.data_dir, "lockscreen.json")))
        self.assertEqual(calls_named(self.sim, "show_lock_screen"), [])
        self.assertEqual(self.events_until_marker(), [])
        # Removing screen 1's entry gives its lock screen the wallpaper back.
        self.assertEqual(self.call("set_lock_screen", {"version": 1, "per_screen": {"2": item}}),
                         {"screens": 1})
        self.assertEqual(calls_named(self.sim, "show_lock_screen"),
                         [("show_lock_screen", [{"path": a, "kind": "Video"}, ["1"]])])


class PersistenceTest(PlayTest):
    # What a restart rebuilds rather than restores: the initial apply sets these anew.
    REAPPLIED = ("playback", "shuffle", "history", "current", "speed", "audio")

    def restart(self, screens):
        """Stops the engine, starts a new one over the same HOME and screens; its get_state."""
        self.client.close()
        self.assertEqual(self.sim.signal(signal.SIGTERM), 0)
        self.start(args=["--screens", ",".join(screens)], home=self.sim.home)
        return self.call("get_state")

    def initial_apply(self, before, screens):
        """What the initial apply makes of the saved state: each screen's own item else the saved
        current one, in screen order; the last one applied is current with its remembered rate
        and sound."""
        with open(os.path.join(self.sim.data_dir, "wallpaper.json")) as f:
            saved = json.load(f)
        applied = [before["per_screen"].get(s) or before["current"] for s in screens]
        applied = [item for item in applied if item]
        history = []
        for item in reversed(applied):  # newest first, each path once
            if all(h["path"] != item["path"] for h in history):
                history.append(item)
        current = applied[-1] if applied else None
        path = current["path"] if current else None
        return {"playback": "Active", "shuffle": False, "history": history, "current": current,
                "speed": saved.get("speeds", {}).get(path, 1.0),
                "audio": saved.get("audio", {}).get(path, False)}

    def test_a_restart_after_each_mutating_request_gives_back_its_state(self):
        screens = ("1", "2")
        self.start(args=["--screens", ",".join(screens)])
        a, b, c = (self.media(n) for n in ("a.mp4", "b.mp4", "c.mp4"))
        video = lambda path: {"path": path, "kind": "Video"}
        walk = [
            ("apply", {"item": video(a), "screens": []}),
            ("set_speed", {"rate": 2.0}),
            ("set_audio", {"on": True}),
            ("apply", {"item": video(b), "screens": ["2"]}),
            ("set_gravity", {"screen": "1", "fit": "stretch"}),
            ("toggle_favorite", {"id": a}),
            ("set_lock_screen", {"version": 1, "per_screen": {"2": video(a)}}),
            ("set_rotation", {"version": 1, "default": {"items": [video(c), video(a)],
                                                        "interval_ms": 3_600_000},
                              "per_screen": {"2": {"items": [video(b), video(c)],
                                                   "interval_ms": 3_600_000}}}),
            ("next", None),
            ("previous", None),
            ("restart", None),
        ]
        for method, params in walk:
            with self.subTest(method):
                self.call(method, params)
                before = self.call("get_state")
                after = self.restart(screens)
                expected = self.initial_apply(before, screens)
                self.assertEqual({k: after.pop(k) for k in self.REAPPLIED}, expected)
                for key in self.REAPPLIED:
                    before.pop(key)
                self.assertEqual(after, before)


class RotationTest(PlayTest):
    def rotation(self, interval_ms, names=("a.mp4", "b.mp4", "c.mp4")):
        items = [{"path": self.media(n), "kind": "Video"} for n in names]
        self.call("set_rotation", {"items": items, "interval_ms": interval_ms})
        return [i["path"] for i in items]

    def created(self):
        out = [args[1] for _, args in calls_named(self.sim, "avplayer.create")]
        self.sim.control("calls-clear")
        return out

    def test_intervals_are_at_least_a_second_and_end_exactly(self):
        self.start()
        a, b, _ = self.rotation(500)
        self.sim.control("calls-clear")
        self.sim.control("advance 999")
        self.assertEqual(self.created(), [])
        self.sim.control("advance 1")
        self.assertEqual(self.created(), [a])
        self.sim.control("advance 1000")
        self.assertEqual(self.created(), [b])
        self.rotation(10_000)
        self.sim.control("calls-clear")
        self.sim.control("advance 9999")
        self.assertEqual(self.created(), [])
        self.sim.control("advance 1")
        self.assertEqual(len(self.created()), 1)
        # No advance while paused.
        self.call("pause")
        self.sim.control("advance 30000")
        self.assertEqual(self.created(), [])

    def test_next_previous_and_shuffle(self):
        self.start()
        a, b, c = self.rotation(3_600_000)
        walk = [self.call(m)["current"] for m in ("next", "next", "next", "previous", "previous",
                                                   "previous", "next")]
        self.assertEqual([w and w["path"] for w in walk], [a, b, c, b, a, None, b])
        self.assertEqual(self.call("set_shuffle", {"on": True}), {"shuffle": True})
        draws = [self.call("next")["current"]["path"] for _ in range(30)]
        self.assertTrue(all(x != y for x, y in zip(draws, draws[1:])))


class SmartPauseTest(PlayTest):
    def test_power_events_against_lines_events_and_windows(self):
        self.start(config={"pause_on_battery_pct": 20, "idle_minutes": 30})
        self.apply(self.media("a.mp4"))
        paused = lambda reasons: event_line("StateChanged", {"Paused": {"reasons": reasons}})
        active = event_line("StateChanged", "Active")
        cases = [
            ("power ScreenLocked true", "kestarad: playback paused [ScreenLocked] (after "
             "ScreenLocked(true))", [paused(["ScreenLocked"])], [True]),
            ("power UserIdle true", None, [], []),  # a second reason is silent
            ("power ScreenLocked false", None, [], []),
            ("power UserIdle false", "kestarad: playback resumed (after UserIdle(false))",
             [active], [False]),
            ("power BatteryLevel 15", "kestarad: playback paused [LowBattery] (after "
             "BatteryLevel(15))", [paused(["LowBattery"])], [True]),
            ("power BatteryLevel 40", "kestarad: playback resumed (after BatteryLevel(40))",
             [active], [False]),
            ("power PowerSource true", "kestarad: running on battery power (on_battery: quality "
             "switch is the UI's to apply)", [active], []),
            ("power PowerSource true", None, [], []),
        ]
        self.events_until_marker()
        for command, line, events, pauses in cases:
            before = len(self.stderr_lines())
            self.sim.control("calls-clear")
            self.sim.control(command)
            new = self.stderr_lines()[before:]
            self.assertEqual(new, [line] if line else [], command)
            self.assertEqual(self.events_until_marker(), events, command)
            self.assertEqual([args[1] for _, args in calls_named(self.sim, "avplayer.set_paused")],
                             pauses, command)

    def test_idle_and_busy_watches(self):
        self.start(config={"idle_minutes": 30})
        self.apply(self.media("a.mp4"))
        self.sim.control("idle 1799.9")
        self.sim.control("advance 5000")
        self.assertEqual(self.shown()[0]["paused"], False)
        self.sim.control("idle 1800")
        self.sim.control("advance 5000")
        self.assertEqual(self.shown()[0]["paused"], True)
        self.assertEqual(self.call("resume"), {"paused": False, "playback": "Active"})
        self.assertIn("kestarad: playback resumed (manual: lifted every pause reason, watchers "
                      "re-armed)", self.stderr_lines())
        self.sim.control("idle 0")
        self.sim.control("cpu 95")
        self.sim.control("advance 10000")
        self.assertEqual(self.shown()[0]["paused"], False)
        self.sim.control("advance 1000")
        self.assertEqual(self.shown()[0]["paused"], True)
        self.assertIn("kestarad: playback paused [Busy] (after SystemBusy(true))",
                      self.stderr_lines())

    def test_pause_twice_replies_the_same(self):
        self.start()
        paused = {"paused": True, "playback": {"Paused": {"reasons": ["User"]}}}
        self.assertEqual(self.call("pause"), paused)
        self.assertEqual(self.call("pause"), paused)


class AppearanceTest(PlayTest):
    def test_dark_variants_follow_the_appearance_also_while_locked(self):
        self.start(args=["--screens", "1,2,3"])
        a, b, a_dark = (self.media(n) for n in ("a.mp4", "b.mp4", "a-dark.mp4"))
        video = lambda path: {"path": path, "kind": "Video"}
        # Screens 1 and 3 rotate through the default rotation, whose first item has a dark
        # variant; screen 2 has a rotation of its own without one.
        self.call("set_rotation", {
            "version": 1,
            "default": {"items": [video(a), video(b)], "interval_ms": 3_600_000,
                        "dark_variants": [video(a_dark)]},
            "per_screen": {"2": {"items": [video(b)], "interval_ms": 3_600_000}}})
        self.call("next")
        self.events_until_marker()
        self.sim.control("calls-clear")
        self.sim.control("power AppearanceChanged true")
        self.assertIn("kestarad: system appearance turned dark (per-screen variant switch)",
                      self.stderr_lines())
        self.assertEqual(self.events_until_marker(), [
            event_line("WallpaperApplied", {"item": video(a_dark)}),
            event_line("WallpaperApplied", {"item": video(a_dark)}),
            event_line("StateChanged", "Active")])
        self.assertEqual(calls_named(self.sim, "avplayer.create"),
                         [("avplayer.create", ["1", a_dark, 30]),
                          ("avplayer.create", ["3", a_dark, 30])])
        state = self.call("get_state")
        self.assertEqual(state["appearance"], {"dark": True})
        self.assertEqual(state["per_screen"], {"1": video(a_dark), "2": video(b),
                                               "3": video(a_dark)})
        # The same appearance again changes nothing.
        self.sim.control("power AppearanceChanged true")
        self.assertEqual(self.events_until_marker(), [])
        # Back to light while the screen is locked: the new windows are paused from the start.
        self.sim.control("power ScreenLocked true")
        self.events_until_marker()
        self.sim.control("calls-clear")
        self.sim.control("power AppearanceChanged false")
        self.assertEqual(self.events_until_marker(), [
            event_line("WallpaperApplied", {"item": video(a)}),
            event_line("WallpaperApplied", {"item": video(a)}),
            event_line("StateChanged", {"Paused": {"reasons": ["ScreenLocked"]}})])
        names = [c for c, args in calls_named(self.sim, "avplayer.show", "avplayer.set_paused")
                 if c == "avplayer.show" or args[1]]
        self.assertEqual(names, ["avplayer.show", "avplayer.set_paused"] * 2)
        self.assertEqual([(w["screen"], w["path"], w["paused"]) for w in self.shown()],
                         [("1", a, True), ("2", b, True), ("3", a, True)])


class ScreensTest(PlayTest):
    def test_notifications_settle_before_one_processing(self):
        self.start(args=["--screens", "1,2"])
        self.apply(self.media("a.mp4"))
        self.sim.control("calls-clear")
        for _ in range(3):
            self.sim.control("screen-signal")
            self.sim.control("advance 200")
        self.sim.control("advance 299")
        self.assertEqual(calls_named(self.sim, "workspace.screen_layout"), [])
        self.sim.control("advance 1")
        self.assertEqual(len(calls_named(self.sim, "workspace.screen_layout")), 1)
        # Unplugged and back within the settle delay: nothing happens.
        self.sim.control("calls-clear")
        self.sim.control("screens 1")
        self.sim.control("screens 1 2")
        self.sim.control("advance 600")
        self.assertEqual(calls_named(self.sim, "avplayer.close", "avplayer.create"), [])
        # A resized screen is rebuilt.
        self.sim.control("screens 1 2:1280x720")
        self.sim.control("advance 600")
        self.assertEqual([c for c, _ in calls_named(self.sim, "avplayer.close", "avplayer.create")],
                         ["avplayer.close", "avplayer.create"])


class FaultsTest(PlayTest):
    def test_windows_made_during_a_pause_are_paused(self):
        self.start(args=["--screens", "1"])
        self.call("pause")
        self.apply(self.media("a.mp4"))
        self.assertTrue(self.shown()[0]["paused"])
        self.sim.control("screens 1 2")
        self.sim.control("advance 600")
        self.assertEqual([w["paused"] for w in self.shown()], [True, True])

    def test_a_huge_idle_setting_never_pauses(self):
        self.start(config={"idle_minutes": 307445734561825861})
        self.apply(self.media("a.mp4"))
        self.sim.control("idle 100")
        self.sim.control("advance 10000")
        self.assertFalse(self.shown()[0]["paused"])

    def test_failing_watchers_are_reported_and_the_rest_works(self):
        self.start(args=["--fail", "spawn_power_watcher", "--fail", "spawn_screen_watcher"])
        lines = self.stderr_lines()
        self.assertIn("kestarad: power watching disabled (simulated failure)", lines)
        self.assertIn("kestarad: screen watching disabled (simulated failure)", lines)
        self.assertEqual(self.apply(self.media("a.mp4")), {"applied": True})


class PanelTextsTest(PlayTest):
    def panel_texts(self, ready):
        """The panel's label texts once `ready` holds for them (the state is published after the
        reply)."""
        deadline = time.monotonic() + 10
        while True:
            texts = json.loads(self.sim.control("panel-texts")[0])
            if ready(texts) or time.monotonic() > deadline:
                return texts
            time.sleep(0.05)

    def test_panel_texts_follow_pause_and_the_ui_language(self):
        self.start(args=("--screens", "1"))
        clip = self.media("ocean_waves.mp4")
        self.apply(clip)
        texts = self.panel_texts(lambda t: t[0] == "LIVE")
        self.assertEqual(texts[:2], ["LIVE", "ocean waves"])
        self.assertIn("Playing", texts)  # the simulated engine decodes nothing in hardware
        self.call("pause")
        texts = self.panel_texts(lambda t: t[0] == "PAUSED")
        self.assertIn("Paused · you paused it", texts)
        self.assertIn("ECO", texts)
        self.call("set_ui_language", {"lang": "es"})
        texts = self.panel_texts(lambda t: t[0] == "EN PAUSA")
        self.assertIn("En pausa · la pausaste tú", texts)


class SlowApplyTest(PlayTest):
    def test_a_slow_apply_holds_other_requests_and_a_stop_still_succeeds(self):
        sim = self.start()
        a = self.media("a.mp4")
        sim.control("create-slow avplayer * 2000")
        other = sim.client()
        self.addCleanup(other.close)
        self.client.request(1, "apply", {"item": {"path": a, "kind": "Video"}, "screens": []})
        self.assertFalse(self.client.has_line(0.3))  # the window is still being made
        began = time.monotonic()
        other.request(2, "get_state")
        self.assertTrue(other.has_line(30))
        self.assertGreater(time.monotonic() - began, 1.0, "get_state waited for the apply")
        self.assertTrue(self.client.has_line(5))
        self.client.request(3, "apply", {"item": {"path": a, "kind": "Video"}, "screens": []})
        self.assertEqual(sim.signal(signal.SIGTERM), 0)


if __name__ == "__main__":
    unittest.main()
