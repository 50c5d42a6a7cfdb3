"""End-to-end tests of the session's own tasks through kestarad-sim in virtual time: the
smart-playlist scheduler, the weather task, the settings and system requests, and the menu-bar
bridge with its tray command loop."""
import json
import os
import shutil
import signal
import tempfile
import unittest

from applib import wait_for
from simlib import (DATA_DIR, Sim, calls_named, events_until_marker, media_file, error_event,
                    event_line, wait_subscribed)


def video(path, kind="Video"):
    return {"path": path, "kind": kind}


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

    def listen(self):
        """A second connection that only follows the broadcast: requests on the first one skip
        the events that arrive before their replies."""
        listener = self.sim.client()
        self.addCleanup(listener.close)
        wait_subscribed(self.sim, [listener])
        return lambda: events_until_marker(self.sim, listener)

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


class SceneHoldTest(SessionTest):
    def test_a_scene_showing_a_wallpaper_holds_every_pair(self):
        sim = self.start()
        a1, a2, s = (self.media(n) for n in ("a1.mp4", "a2.mp4", "scene.mp4"))
        self.call("save_scene", {"scene": {
            "id": "show", "name": "Show", "source": {"Wallpaper": video(s)},
            "pause": {"ignore_idle": False, "ignore_busy": False}}})
        pid = self.playlist([a1, a2], interval_min=1)
        self.call("playlist_activate", {"id": pid})
        self.advance_smart(1000)
        self.assertEqual(self.per_screen(), {"1": a1, "2": a1})
        self.call("set_scene", {"id": "show"})
        self.assertEqual(self.per_screen(), {"1": s, "2": s})
        sim.control("calls-clear")
        # Long enough for the pairs to fall due.
        self.advance_smart(60000)
        self.assertEqual(self.per_screen(), {"1": s, "2": s})
        self.assertEqual(calls_named(sim, "stills.apply", "avplayer.create"), [])
        self.call("set_scene", {"id": None})
        self.advance_smart(1000)
        self.assertEqual(self.per_screen(), {"1": a2, "2": a2})


class PlaylistTest(SessionTest):
    def stored(self):
        """The playlists of "smart_playlists.json" in order, as (id, active) pairs."""
        with open(os.path.join(self.sim.data_dir, "smart_playlists.json")) as f:
            return [(p["id"], p["active"]) for p in json.load(f)["playlists"]]

    def test_ids_are_reused_and_an_activated_playlist_switches_off_its_rivals(self):
        self.start()
        self.call("set_config", self.config(
            weather_enabled=True, weather_location={"latitude": 52.52, "longitude_east": 13.0}))
        item = self.media("a.mp4")
        customs = lambda: [i for i, _ in self.stored() if i.startswith("custom-")]
        self.assertEqual([self.playlist([item]) for _ in range(2)], ["custom-1", "custom-2"])
        self.call("playlist_delete", {"id": "custom-1"})
        self.assertEqual(customs(), ["custom-2"])
        self.assertEqual([self.playlist([item]) for _ in range(3)],
                         ["custom-1", "custom-3", "custom-4"])
        self.assertEqual(sorted(customs()), ["custom-1", "custom-2", "custom-3", "custom-4"])

        one, two = (self.playlist([item], displays=[d]) for d in ("1", "2"))
        snowy = self.playlist([item], displays=["2"], rule={"kind": "weather", "condition": "snow"})
        rainy = self.playlist([item], rule={"kind": "weather", "condition": "rain"})
        everywhere = self.playlist([item])
        active = lambda: {i for i, on in self.stored() if on}
        for pid, now_on in ((one, {one}), (two, {one, two}),  # disjoint displays both stay on
                            (snowy, {one, snowy}),
                            # every screen, but a weather playlist of another condition stays on
                            (rainy, {snowy, rainy}),
                            (everywhere, {everywhere})):
            self.call("playlist_activate", {"id": pid})
            self.assertEqual(active(), now_on, pid)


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

    def test_after_a_failed_fetch_activating_or_updating_fetches_at_once(self):
        self.start()
        self.weather_on()
        self.rainy = self.playlist([self.media("r.mp4")],
                                   rule={"kind": "weather", "condition": "rain"})
        requests = lambda: len(self.sim.control("http-requests"))
        self.check("http-fail offline")
        self.assertEqual(requests(), 1)
        self.sim.control("http-fail offline")
        self.woken(lambda: self.call("playlist_update", {"id": self.rainy, "name": "Wet"}))
        self.assertEqual(requests(), 2)
        self.call("playlist_deactivate", {"id": self.rainy})
        self.check('http-answer 200 {"current":{"weather_code":61}}')
        self.assertEqual(requests(), 3)
        self.assertEqual(self.call("playlists_list")["weather"]["condition"], "rain")

    def test_an_answer_for_a_place_left_during_its_fetch_is_dropped_and_the_new_place_asked(self):
        self.start()
        self.weather_on()
        self.rainy = self.playlist([self.media("r.mp4")], rule={"kind": "weather", "condition": "rain"})
        self.sim.control("http-delay 1000")
        self.sim.control('http-answer 200 {"current":{"weather_code":61}}')  # the old place
        self.sim.control('http-answer 200 {"current":{"weather_code":71}}')  # the new one
        done = self.passes("weather")
        self.call("playlist_activate", {"id": self.rainy})
        wait_for(lambda: self.sim.control("http-requests"), "the first request")
        self.weather_on(location=(48.85, 2.35))  # moved while the first answer is on its way
        self.wait_passes("weather", done + 2)
        urls = [json.loads(line)["url"] for line in self.sim.control("http-requests")]
        self.assertEqual(len(urls), 2, urls)
        self.assertIn("?latitude=48.85&longitude=2.35&", urls[1])
        self.assertEqual(self.call("playlists_list")["weather"]["condition"], "snow")
        lines = self.sim.stderr().splitlines()
        self.assertIn("kestarad: weather answer dropped: the location or the switch changed "
                      "meanwhile", lines)
        self.assertNotIn("kestarad: weather condition Rain", lines)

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
        """One run through the settings; each row starts from what the rows before left. Every
        accepted row saves "config.json", publishes the hotkeys again, replies the hotkeys of
        `get_state` and leaves the overlay alone."""
        sim = self.start(env={"KESTARA_VIDEO_ENGINE": "mpv"})
        self.call("apply", {"item": {"path": self.media("a.mp4"), "kind": "Video"}, "screens": []})
        rainy = self.playlist([self.media("r.mp4")], rule={"kind": "weather", "condition": "rain"})
        here = {"latitude": 52.52, "longitude_east": 13.0}
        moved = {"latitude": 52.5200001, "longitude_east": 13.0}
        both = {"config.json", "smart_playlists.json"}
        offline = (None, "weather fetch failed: offline")
        events = self.listen()

        def busy(*more):
            sim.control("cpu 95")
            sim.control("advance 12000")
            for command in more:
                sim.control(command)
            self.assertIn("Busy", self.call("get_state")["playback"]["Paused"]["reasons"])

        def failed_fetch():
            sim.control("http-fail offline")
            self.call("set_config", self.config(weather_enabled=True, weather_location=here))
            sim.control("advance 0")
            done = self.passes("weather")
            self.call("playlist_activate", {"id": rainy})
            self.wait_passes("weather", done + 1)

        # (row, setup, changed settings, expected: reply error, events, `mpv.set_fps_cap` calls,
        # stores saved, weather requests, weather (condition, note), store location, playback)
        rows = [
            ("new fps_cap", None, {"fps_cap": 24},
             {"fps": [("mpv.set_fps_cap", ["mpv-1", 24]), ("mpv.set_fps_cap", ["mpv-2", 24])]}),
            ("invalid ring_color", None, {"ring_color": {"custom": "#12"}},
             {"error": 'ring_color custom must be a #RRGGBB hex, got "#12"', "saved": set()}),
            ("busy pause lifted", busy, {"pause_on_busy": False},
             {"events": [event_line("StateChanged", "Active")], "playback": "Active"}),
            ("busy pause lifted under a lock",
             lambda: (self.call("set_config", self.config(pause_on_busy=True)),
                      busy("power ScreenLocked true")),
             {"pause_on_busy": False},
             {"playback": {"Paused": {"reasons": ["ScreenLocked"]}}}),
            ("unchanged after a failed fetch", failed_fetch, {},
             {"saved": both, "weather": offline, "location": here}),
            ("weather off", None, {"weather_enabled": False},
             {"saved": both, "weather": (None, None)}),
            ("moved while off", None, {"weather_location": moved},
             {"saved": both, "weather": (None, None), "location": moved}),
            ("on again", lambda: sim.control('http-answer 200 {"current":{"weather_code":61}}'),
             {"weather_enabled": True}, {"saved": both, "requests": 1, "weather": ("rain", None)}),
            ("moved by 1e-7", lambda: sim.control("http-fail offline"),
             {"weather_location": here},
             {"saved": both, "requests": 1, "weather": offline, "location": here}),
        ]
        for name, setup, changes, expected in rows:
            with self.subTest(name):
                if setup:
                    setup()
                events()
                for store in both:
                    if os.path.exists(os.path.join(sim.data_dir, store)):
                        os.remove(os.path.join(sim.data_dir, store))
                sim.control("calls-clear")
                hotkeys = json.loads(sim.control("hotkey-config")[0])["version"]
                checks, requests = self.passes("weather"), len(sim.control("http-requests"))
                before = self.call("get_state")["config"]
                reply = self.reply("set_config", self.config(**changes))
                if expected.get("requests"):
                    self.wait_passes("weather", checks + 1)
                sim.control("advance 0")
                state = self.call("get_state")
                if "error" in expected:
                    self.assertEqual(reply.get("error"), expected["error"])
                    self.assertEqual(state["config"], before)
                else:
                    self.assertEqual(reply["result"]["config"], state["config"])
                    self.assertEqual(state["config"], {**before, **changes})
                    self.assertEqual(reply["result"]["hotkeys"], state["hotkeys"])
                self.assertEqual(events(), expected.get("events", []))
                self.assertEqual(json.loads(sim.control("hotkey-config")[0])["version"],
                                 hotkeys + ("error" not in expected))
                self.assertEqual(calls_named(sim, "mpv.set_fps_cap"), expected.get("fps", []))
                calls = [json.loads(line)["call"] for line in sim.control("calls")]
                self.assertEqual([c for c in calls if "overlay" in c], [])
                self.assertEqual({s for s in both if os.path.exists(os.path.join(sim.data_dir, s))},
                                 expected.get("saved", {"config.json"}))
                self.assertEqual(self.passes("weather") - checks, expected.get("requests", 0))
                self.assertEqual(len(sim.control("http-requests")) - requests,
                                 expected.get("requests", 0))
                if "weather" in expected:
                    weather = self.call("playlists_list")["weather"]
                    self.assertEqual((weather["condition"], weather["note"]), expected["weather"])
                if "location" in expected:
                    with open(os.path.join(sim.data_dir, "smart_playlists.json")) as f:
                        self.assertEqual(json.load(f)["weather_location"], expected["location"])
                if "playback" in expected:
                    self.assertEqual(state["playback"], expected["playback"])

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

    def own_home(self):
        """A HOME that outlives a simulator, with its engine data folder made."""
        home = tempfile.mkdtemp(prefix="kestara-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, DATA_DIR))
        return home

    def test_timer_toggle_pauses_its_own_mode_and_starts_afresh_otherwise(self):
        home = self.own_home()
        sim = self.start(home=home)
        events = self.listen()
        timer = lambda: self.call("get_state")["timer"]

        def toggle(mode):
            sim.control(f"tray timer-toggle {mode}")
            return [next(iter(json.loads(line)["params"])) for line in events()]

        self.assertEqual(toggle("study"), ["TimerStarted"])
        study = timer()["remaining_secs"]
        sim.control("advance 60000")
        events()  # what the watches broadcast meanwhile
        # Its own mode pauses, then resumes, the running timer.
        for paused in (True, False):
            self.assertEqual(toggle("study"), ["StateChanged"])
            self.assertEqual({k: timer()[k] for k in ("mode", "paused", "remaining_secs")},
                             {"mode": "study", "paused": paused, "remaining_secs": study - 60})
        # The other mode replaces it.
        self.assertEqual(toggle("discreet"), ["TimerStarted"])
        discreet = timer()
        self.assertEqual((discreet["mode"], discreet["paused"]), ("discreet", False))
        sim.control("advance 60000")
        toggle("discreet")
        self.assertEqual(timer()["remaining_secs"], discreet["remaining_secs"] - 60)
        # A timer revived paused from its file starts afresh rather than resuming.
        sim.signal(signal.SIGTERM)
        sim = self.start(home=home)
        events = self.listen()
        self.assertEqual((timer()["paused"], timer()["remaining_secs"]),
                         (True, discreet["remaining_secs"] - 60))
        self.assertEqual(toggle("discreet"), ["TimerStarted"])
        fresh = timer()
        self.assertEqual((fresh["mode"], fresh["paused"], fresh["remaining_secs"]),
                         ("discreet", False, discreet["remaining_secs"]))

    def test_a_failing_save_still_flips_busy_pause_and_broadcasts(self):
        sim = self.start()
        os.makedirs(os.path.join(sim.data_dir, "config.json.tmp"))
        self.events_until_marker()
        sim.control("tray toggle-busy-pause")
        self.assertEqual(self.events_until_marker(), [event_line("StateChanged", "Active")])
        self.assertIn(f"kestarad: saving config to {sim.data_dir} failed: ", sim.stderr())
        self.assertFalse(self.call("get_state")["config"]["pause_on_busy"])

    def test_the_panel_shows_scene_effects_and_remembered_titles(self):
        home = self.own_home()
        a, b = (os.path.join(home, name) for name in ("a.mp4", "b.mp4"))
        for path in (a, b):
            with open(path, "w") as f:
                f.write("media")
        with open(os.path.join(home, DATA_DIR, "panel_ui.json"), "w") as f:
            json.dump({"language": "fr", "titles": [[a, "Old"], [b, "Bee"], [a, "New"]]}, f)
        sim = self.start(home=home)
        for path in (b, a):
            self.call("apply", {"item": video(path), "screens": []})
        for scene_id, source, speed, overlay in (
                ("plain", "Keep", 1.0, None),
                ("fast", "Keep", 1.25, {"Clock": {"style": "Digital"}}),
                ("ring", {"Wallpaper": video(a)}, None, {"Ring": {"edge": "Top"}})):
            self.call("save_scene", {"scene": {
                "id": scene_id, "name": scene_id, "source": source, "speed": speed,
                "overlay": overlay, "pause": {"ignore_idle": False, "ignore_busy": False}}})
        sim.control("tray refresh")
        state = self.panel()["state"]
        effects = {s["id"]: e for s, e in zip(state["scenes"], state["scene_effects"])}
        self.assertEqual([effects[i] for i in ("plain", "fast", "ring")], [
            {"changes_wallpaper": False, "overlay_class": 2, "speed": None},
            {"changes_wallpaper": False, "overlay_class": 2, "speed": 1.25},
            {"changes_wallpaper": True, "overlay_class": 0, "speed": None}])
        # The current item first, then the history oldest first; a path held twice takes the
        # later title.
        self.assertEqual(state["titles"], [{"path": a, "title": "New"},
                                           {"path": b, "title": "Bee"},
                                           {"path": a, "title": "New"}])
        self.assertEqual(state["language"], "fr")

    def test_a_request_shows_after_a_refresh_and_each_command_runs_once(self):
        sim = self.start()
        sim.control("tray refresh")
        version = self.panel()["version"]
        self.call("set_audio", {"on": True})
        sim.control("tray refresh")
        self.assertEqual(self.panel()["version"], version + 1)
        self.assertTrue(self.panel()["state"]["audio"])
        for _ in range(3):
            sim.control("tray toggle-audio")
        self.assertFalse(self.call("get_state")["audio"])
        self.assertEqual(self.panel()["version"], version + 4)
        # The refresh once the stores are loaded at start, then the five above.
        self.assertEqual(self.passes("tray"), 6)


ACTIVE = event_line("StateChanged", "Active")


def applied(state, socket_events):
    """A step that applied: the current item, then the raw status."""
    item = state["current"]
    return [event_line("WallpaperApplied", {"item": video(item["path"], item["kind"])}), ACTIVE]


def as_socket(state, socket_events):
    """The events the socket request broadcast, which the panel command must repeat."""
    assert socket_events, "the request broadcast nothing"
    return socket_events


def refused(operation):
    """The panel's refusal line for the text the socket request was refused with."""
    return lambda reply: [f"kestarad: panel {operation} refused: {reply['error']}"]


class TrayEquivalenceTest(unittest.TestCase):
    """Each panel command against the socket request it stands for: two simulators started from
    copies of one data folder, one sent the command and one the request, end with equal state and
    equal store files, and the first broadcasts exactly the command's own events."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestara-tray-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.a, self.b, self.c = (self.media_file(n) for n in ("a.mp4", "b.mp4", "c.mp4"))
        seed = os.path.join(self.tmp, "seed", DATA_DIR)
        os.makedirs(seed)
        with open(os.path.join(seed, "panel_ui.json"), "w") as f:
            json.dump({"language": "de", "titles": [[self.a, "Ay"]]}, f)
        self.sims, self.clients = [], []
        for side in ("tray", "socket"):
            home = os.path.join(self.tmp, side)
            shutil.copytree(os.path.join(self.tmp, "seed"), home)
            sim = Sim(home=home, args=("--screens", "1,2"), env={"KESTARA_VIDEO_ENGINE": ""})
            self.addCleanup(sim.stop)
            self.sims.append(sim.start())
        self.listeners = []
        for sim in self.sims:
            self.clients.append(sim.wait_serving())
            self.addCleanup(self.clients[-1].close)
            self.listeners.append(sim.client())
            self.addCleanup(self.listeners[-1].close)
            wait_subscribed(sim, self.listeners[-1:])
        self.request_id = 0

    def events(self, side):
        return events_until_marker(self.sims[side], self.listeners[side])

    def media_file(self, name):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write("media")
        return path

    def reply(self, side, method, params=None):
        self.request_id += 1
        return self.clients[side].reply(self.request_id, method, params)

    def state(self, side):
        reply = self.reply(side, "get_state")
        self.assertTrue(reply["ok"], reply)
        return reply["result"]

    def stores(self, side):
        folder = self.sims[side].data_dir
        out = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                out[name] = f.read()
        return out

    def test_each_command_does_what_its_request_does(self):
        a, b, c = self.a, self.b, self.c
        tray, socket = 0, 1
        rotation = ("set_rotation", {"items": [video(a), video(b), video(c)],
                                     "interval_ms": 3_600_000})
        calm = ("save_scene", {"scene": {"id": "calm", "name": "Calm", "source": "Keep",
                                         "pause": {"ignore_idle": False, "ignore_busy": False},
                                         "protected": False, "speed": 0.5}})
        # (command, request or None, setup sent to both, the command's events, its log lines)
        # in one run: each row starts from the state the rows before left, equal on both sides.
        # A log of None is not looked at; [] means no line at all.
        rows = [
            ("next", ("next", None), [], [], None),
            ("toggle-favorite", None, [], [], []),
            ("set-speed 3", ("set_speed", {"rate": 3}), [], [], []),
            ("timer-skip", ("timer_skip", None), [], [], refused("pomodoro skip")),
            ("timer-stop", ("timer_stop", None), [], [], refused("pomodoro stop")),
            ("choose-scene nowhere", ("set_scene", {"id": "nowhere"}), [], [],
             refused("scene change")),
            (f"apply-recent Video {a}", ("apply", {"item": video(a), "screens": []}), [],
             applied, None),
            ("next", ("next", None), [rotation], applied, None),
            ("next", ("next", None), [], applied, None),
            ("previous", ("previous", None), [], applied, None),
            ("restart", ("restart", None), [], applied, None),
            ("toggle-favorite", ("toggle_favorite", lambda s: {"id": s["current"]["path"]}), [],
             [ACTIVE], None),
            (f"toggle-favorite-path {b}", ("toggle_favorite", {"id": b}), [], [ACTIVE], None),
            ("set-speed 1.5", ("set_speed", {"rate": 1.5}), [], [ACTIVE], None),
            ("toggle-audio", ("set_audio", {"on": True}), [], [ACTIVE], None),
            ("toggle-shuffle", ("set_shuffle", {"on": True}), [], [ACTIVE], None),
            ("toggle-busy-pause", ("set_config", lambda s: {**s["config"], "pause_on_busy": False}),
             [], [ACTIVE], None),
            ("timer-toggle discreet", ("timer_start", {"mode": "discreet"}), [], as_socket, None),
            ("timer-toggle discreet", ("timer_pause", None), [], as_socket, None),
            ("timer-skip", ("timer_skip", None), [], as_socket, None),
            ("timer-toggle study", ("timer_start", {"mode": "study"}), [], as_socket, None),
            ("timer-stop", ("timer_stop", None), [], as_socket, None),
            ("choose-scene calm", ("set_scene", {"id": "calm"}), [calm], as_socket, None),
            ("choose-scene", ("set_scene", {"id": None}), [], as_socket, None),
            ("toggle-autostart", ("set_autostart", {"on": True}), [], [ACTIVE], None),
            ("toggle-autostart", ("set_autostart", {"on": False}), [], [ACTIVE], None),
        ]
        for command, request, setup, events, log in rows:
            with self.subTest(command=command, request=request and request[0]):
                for method, params in setup:
                    for side in (tray, socket):
                        self.assertTrue(self.reply(side, method, params)["ok"])
                for side in (tray, socket):
                    self.events(side)
                seen = len(self.sims[tray].stderr().splitlines())
                self.sims[tray].control(f"tray {command}")
                reply = None
                if request:
                    method, params = request
                    if callable(params):
                        params = params(self.state(socket))
                    reply = self.reply(socket, method, params)
                tray_events, socket_events = self.events(tray), self.events(socket)
                state = self.state(tray)
                self.assertEqual(state, self.state(socket))
                self.assertEqual(self.stores(tray), self.stores(socket))
                if callable(events):
                    events = events(state, socket_events)
                self.assertEqual(tray_events, events)
                if log is not None:
                    lines = self.sims[tray].stderr().splitlines()[seen:]
                    self.assertEqual(lines, log(reply) if callable(log) else log)


if __name__ == "__main__":
    unittest.main()
