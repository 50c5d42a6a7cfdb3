"""End-to-end tests of the session's own tasks through kestarad-sim in virtual time: the
smart-playlist scheduler, the weather task, the settings and system requests, and the menu-bar
bridge with its tray command loop."""
import json
import os
import shutil
import unittest

from simlib import Sim, calls_named, events_until_marker, media_file, error_event, event_line


class SessionTest(unittest.TestCase):
    def start(self, args=("--screens", "1,2"), env=None, home=None):
        sim = Sim(home=home, args=args, env={"KESTARA_VIDEO_ENGINE": "", **(env or {})})
        self.addCleanup(sim.stop)
        sim.start()
        self.client = sim.wait_serving()
        self.addCleanup(self.client.close)
        self.sim = sim
        self.request_id = 0
        return sim

    def media(self, name):
        return media_file(self.sim, name)

    def reply(self, method, params=None):
        self.request_id += 1
        return self.client.reply(self.request_id, method, params)

    def call(self, method, params=None):
        reply = self.reply(method, params)
        self.assertTrue(reply["ok"], reply)
        return reply["result"]

    def per_screen(self):
        return {s: item["path"] for s, item in self.call("get_state")["per_screen"].items()}

    def events_until_marker(self):
        return events_until_marker(self.sim, self.client)

    def passes(self, task):
        return int(self.sim.control(f"passes {task}")[0])

    def wait_passes(self, task, n):
        self.sim.control(f"passes {task} {n}")

    def advance_smart(self, ms):
        """Moves virtual time on and waits for the smart tick's passes of that time."""
        before = self.passes("smart")
        self.sim.control(f"advance {ms}")
        self.wait_passes("smart", before + ms // 1000)

    def config(self, **changes):
        config = self.call("get_state")["config"]
        config.update(changes)
        return config

    def playlist(self, items, **fields):
        params = {"name": "p", "items": [{"path": p, "kind": "Video"} for p in items],
                  "displays": [], **fields}
        return self.call("playlist_create", params)["playlist"]["id"]


class SchedulerTest(SessionTest):
    def test_a_new_playlist_keeps_a_shown_item_a_full_interval(self):
        self.start()
        a, b, c, x = (self.media(n) for n in ("a.mp4", "b.mp4", "c.mp4", "x.mp4"))
        self.call("apply", {"item": {"path": b, "kind": "Video"}, "screens": ["1"]})
        self.call("apply", {"item": {"path": x, "kind": "Video"}, "screens": ["2"]})
        pid = self.playlist([a, b, c], interval_min=1)
        self.call("playlist_activate", {"id": pid})
        self.advance_smart(1000)
        self.assertEqual(self.per_screen(), {"1": b, "2": a})
        self.advance_smart(59000)
        self.assertEqual(self.per_screen(), {"1": b, "2": a})
        self.advance_smart(1000)
        self.assertEqual(self.per_screen(), {"1": c, "2": b})
        self.assertIn(f"kestarad: smart playlist {pid} applies {c} to 1", self.sim.stderr())

    def test_the_first_playlist_owns_a_shared_screen_and_pauses_hold_every_pair(self):
        self.start()
        a1, a2, b1 = (self.media(n) for n in ("a1.mp4", "a2.mp4", "b1.mp4"))
        first = self.playlist([a1, a2], interval_min=1, displays=["1"])
        second = self.playlist([b1], interval_min=1, displays=["2"])
        self.call("playlist_activate", {"id": first})
        self.call("playlist_activate", {"id": second})
        self.call("playlist_update", {"id": second, "displays": ["1"]})
        self.advance_smart(1000)
        self.assertEqual(self.per_screen(), {"1": a1})
        self.call("pause")
        self.advance_smart(120000)
        self.assertEqual(self.per_screen(), {"1": a1})
        self.call("resume")
        self.advance_smart(1000)
        self.assertEqual(self.per_screen(), {"1": a2})
        self.call("playlist_deactivate", {"id": first})
        self.advance_smart(1000)
        self.assertEqual(self.per_screen(), {"1": b1})

    def test_day_parts_change_at_their_boundary_and_need_a_utc_offset(self):
        self.start()
        m, n = self.media("morning.mp4"), self.media("afternoon.mp4")
        # The simulator's clock starts at 22:13:20 UTC; this offset puts it at 11:59:20.
        self.sim.control("utc-offset -614")
        pid = self.call("playlists_list")["playlists"][0]["id"]
        self.call("playlist_update", {"id": pid, "slot_items": {
            "morning": [{"path": m, "kind": "Video"}], "afternoon": [{"path": n, "kind": "Video"}]}})
        self.call("playlist_activate", {"id": pid})
        self.advance_smart(1000)
        self.assertEqual(self.per_screen(), {"1": m, "2": m})
        self.advance_smart(37000)
        self.assertEqual(self.per_screen(), {"1": m, "2": m})
        # Noon comes within the next passes, long before the 30-minute interval ends.
        self.advance_smart(3000)
        self.assertEqual(self.per_screen(), {"1": n, "2": n})
        self.sim.control("utc-offset none")
        self.call("playlist_update", {"id": pid, "slot_items": {
            "afternoon": [{"path": m, "kind": "Video"}]}})
        self.advance_smart(5000)
        self.assertEqual(self.per_screen(), {"1": n, "2": n})


class WeatherTest(SessionTest):
    def weather_on(self, location=(52.52, 13.0)):
        where = {"latitude": location[0], "longitude_east": location[1]} if location else None
        self.call("set_config", self.config(weather_enabled=True, weather_location=where))
        self.sim.control("advance 0")

    def check(self, answer, wake=None):
        """One check with `answer` scripted, woken by activating a weather playlist."""
        self.sim.control(answer)
        self.woken(lambda: self.call("playlist_activate", {"id": wake or self.rainy}))

    def woken(self, action):
        done = self.passes("weather")
        action()
        self.wait_passes("weather", done + 1)

    def test_codes_map_to_conditions_and_others_leave_a_note(self):
        self.start()
        self.weather_on()
        self.rainy = self.playlist([self.media("r.mp4")], rule={"kind": "weather", "condition": "rain"})
        self.woken(lambda: self.call("playlist_activate", {"id": self.rainy}))
        table = [(0, "clear"), (1, "clear"), (2, "clouds"), (3, "clouds"), (45, "clouds"),
                 (48, "clouds"), (51, "rain"), (67, "rain"), (80, "rain"), (82, "rain"),
                 (71, "snow"), (77, "snow"), (85, "snow"), (86, "snow")]
        for code, condition in table:
            # Weather switched off and on again forgets the condition and fetches at once.
            self.sim.control(f'http-answer 200 {{"current":{{"weather_code":{code}}}}}')
            self.call("set_config", self.config(weather_enabled=False))
            self.woken(lambda: self.call("set_config", self.config(weather_enabled=True)))
            weather = self.call("playlists_list")["weather"]
            self.assertEqual((weather["condition"], weather["note"]), (condition, None), code)
        self.assertIn("kestarad: weather condition Snow", self.sim.stderr())
        # Once the condition is stale every check fetches, and a failed one keeps it.
        self.sim.control("advance 900000")
        for body in ('{"current":{"weather_code":95}}', '{"current":{"weather_code":3.0}}',
                     '{"current":{"weather_code":-1}}', '{"current":{"weather_code":"61"}}',
                     '{"current":{}}'):
            self.sim.control("advance 900000")
            self.check(f"http-answer 200 {body}")
            weather = self.call("playlists_list")["weather"]
            self.assertEqual(weather["condition"], "snow")
            self.assertEqual(weather["note"],
                             "weather answer carried no mappable weather_code: " + body)
        self.check("http-answer 500 {}")
        self.assertEqual(self.call("playlists_list")["weather"]["note"],
                         "weather fetch failed: server answered 500")
        request = json.loads(self.sim.control("http-requests")[0])
        self.assertEqual(request, {"url": "https://api.open-meteo.com/v1/forecast?latitude=52.52"
                                          "&longitude=13&current=weather_code&timezone=UTC",
                                   "headers": [], "connect_timeout_ms": 5000,
                                   "read_timeout_ms": 30000})

    def test_a_condition_stays_fresh_for_900_seconds_and_one_request_serves_every_playlist(self):
        self.start()
        self.weather_on()
        self.rainy = self.playlist([self.media("r.mp4")], rule={"kind": "weather", "condition": "rain"})
        snowy = self.playlist([self.media("s.mp4")], rule={"kind": "weather", "condition": "snow"})
        self.check('http-answer 200 {"current":{"weather_code":61}}', wake=snowy)
        activate_rainy = lambda: self.call("playlist_activate", {"id": self.rainy})
        self.woken(activate_rainy)
        self.assertEqual(len(self.sim.control("http-requests")), 1)
        self.sim.control("advance 899000")
        self.woken(activate_rainy)
        self.assertEqual(len(self.sim.control("http-requests")), 1)
        self.sim.control("advance 1000")
        self.check('http-answer 200 {"current":{"weather_code":61}}')
        self.assertEqual(len(self.sim.control("http-requests")), 2)

    def test_without_a_location_nothing_is_fetched_and_the_globe_ends_are_used(self):
        self.start()
        self.weather_on(location=None)
        self.rainy = self.playlist([self.media("r.mp4")], rule={"kind": "weather", "condition": "rain"})
        self.check("http-fail never asked")
        self.assertEqual(self.sim.control("http-requests"), [])
        self.assertEqual(self.call("playlists_list")["weather"]["note"],
                         "weather is on but no location is configured")
        self.woken(lambda: self.weather_on(location=(90, -180)))
        self.assertTrue(json.loads(self.sim.control("http-requests")[-1])["url"].endswith(
            "?latitude=90&longitude=-180&current=weather_code&timezone=UTC"))

    def test_state_is_answered_while_a_request_runs(self):
        self.start()
        self.weather_on()
        self.rainy = self.playlist([self.media("r.mp4")], rule={"kind": "weather", "condition": "rain"})
        self.sim.control("http-delay 2000")
        self.sim.control('http-answer 200 {"current":{"weather_code":61}}')
        done = self.passes("weather")
        self.call("playlist_activate", {"id": self.rainy})
        self.call("get_state")
        self.assertEqual(self.passes("weather"), done)
        self.wait_passes("weather", done + 1)


class SettingsTest(SessionTest):
    def test_set_config_brings_the_session_into_line(self):
        sim = self.start(env={"KESTARA_VIDEO_ENGINE": "mpv"})
        self.call("apply", {"item": {"path": self.media("a.mp4"), "kind": "Video"}, "screens": []})
        version = json.loads(sim.control("hotkey-config")[0])["version"]
        sim.control("calls-clear")
        result = self.call("set_config", self.config())
        self.assertEqual(calls_named(sim, "mpv.set_fps_cap"), [])
        self.assertEqual(json.loads(sim.control("hotkey-config")[0])["version"], version + 1)
        self.assertEqual(result["hotkeys"], self.call("get_state")["hotkeys"])
        self.call("set_config", self.config(fps_cap=24))
        self.assertEqual(calls_named(sim, "mpv.set_fps_cap"),
                         [("mpv.set_fps_cap", ["mpv-1", 24]), ("mpv.set_fps_cap", ["mpv-2", 24])])
        refused = self.reply("set_config", self.config(ring_color="#12"))
        self.assertFalse(refused["ok"])
        self.assertEqual(self.call("get_state")["config"]["fps_cap"], 24)
        with open(os.path.join(sim.data_dir, "config.json")) as f:
            self.assertEqual(json.load(f)["fps_cap"], 24)

    def test_switching_pause_on_busy_off_lifts_a_busy_pause(self):
        sim = self.start()
        sim.control("cpu 95")
        sim.control("advance 12000")
        self.assertEqual(self.call("get_state")["playback"], {"Paused": {"reasons": ["Busy"]}})
        self.events_until_marker()
        self.call("set_config", self.config(pause_on_busy=False))
        self.assertIn(event_line("StateChanged", "Active"), self.events_until_marker())
        self.assertEqual(self.call("get_state")["playback"], "Active")

    def test_a_failing_save_still_succeeds(self):
        sim = self.start()
        os.makedirs(os.path.join(sim.data_dir, "config.json.tmp"))
        self.call("set_config", self.config(fps_cap=50))
        self.assertIn(f"kestarad: saving config to {sim.data_dir} failed: ", sim.stderr())

    def test_system_autostart_and_static_wallpaper(self):
        sim = self.start()
        sim.control("proc-stats 12.25 123.5")
        system = self.call("get_system")
        self.assertEqual((system["cpu_pct"], system["ram_mb"]), (12.3, 124.0))
        self.assertEqual(system["pid"], sim.proc.pid)
        self.assertEqual([s["id"] for s in system["screens"]], ["1", "2"])
        sim.control("proc-stats none 1")
        self.assertIsNone(self.call("get_system")["cpu_pct"])
        self.assertIsNone(self.call("get_state")["autostart"])
        self.assertEqual(self.call("set_autostart", {"on": True}), {"autostart": True})
        self.assertEqual(self.call("get_state")["autostart"], True)
        sim.control("platform-fail set_autostart denied")
        self.assertEqual(self.reply("set_autostart", {"on": False})["error"], "denied")
        for on in (True, False):
            self.assertEqual(self.reply("set_static_wallpaper", {"on": on})["error"],
                             "this engine has no static wallpaper")

    def test_system_is_answered_while_a_locked_request_waits_on_the_main_thread(self):
        sim = self.start()
        sim.control("main-delay 2000")
        self.client.request(1, "get_state")
        # Meanwhile get_state reaches its locked section and waits on the screen query.
        self.assertFalse(self.client.has_line(0.3))
        other = sim.client()
        self.addCleanup(other.close)
        self.assertTrue(other.reply(2, "get_system")["ok"])
        self.assertFalse(self.client.has_line(0))
        self.assertEqual(json.loads(self.client.line())["id"], 1)


class TrayTest(SessionTest):
    def panel(self):
        return json.loads(self.sim.control("panel")[0])

    def test_commands_act_as_their_requests_and_the_panel_follows(self):
        sim = self.start()
        sim.control("tray refresh")
        version = self.panel()["version"]
        sim.control("tray refresh")
        self.assertEqual(self.panel()["version"], version)
        self.events_until_marker()
        for quiet in ("next", "set-speed 3", "toggle-favorite"):
            sim.control(f"tray {quiet}")
        self.assertEqual(self.events_until_marker(), [])
        a = self.media("a.mp4")
        sim.control(f"tray apply-recent Video {a}")
        self.assertEqual(self.events_until_marker(), [
            event_line("WallpaperApplied", {"item": {"path": a, "kind": "Video"}}),
            event_line("StateChanged", "Active")])
        state = self.panel()
        self.assertEqual(state["version"], version + 1)
        self.assertEqual(state["state"]["current"], {"path": a, "kind": "Video"})
        sim.control("tray toggle-favorite")
        self.assertEqual(self.call("get_state")["favorites"], [a])
        sim.control("user-paused 1")
        sim.control("tray refresh")
        self.assertEqual(self.panel()["state"]["pause_reasons"], ["User"])

    def test_busy_pause_and_autostart_toggles(self):
        sim = self.start()
        self.events_until_marker()
        sim.control("tray toggle-busy-pause")
        self.assertEqual(self.events_until_marker(), [event_line("StateChanged", "Active")])
        self.assertFalse(self.call("get_state")["config"]["pause_on_busy"])
        with open(os.path.join(sim.data_dir, "config.json")) as f:
            self.assertFalse(json.load(f)["pause_on_busy"])
        sim.control("platform-fail set_autostart denied")
        sim.control("tray toggle-autostart")
        self.assertIn("kestarad: cannot flip start-at-login: denied", sim.stderr())
        self.assertEqual(self.events_until_marker(), [])
        sim.control("platform-fail set_autostart")
        sim.control("tray toggle-autostart")
        self.assertEqual(self.panel()["state"]["autostart"], 1)
        self.assertEqual(self.events_until_marker(), [event_line("StateChanged", "Active")])


if __name__ == "__main__":
    unittest.main()
