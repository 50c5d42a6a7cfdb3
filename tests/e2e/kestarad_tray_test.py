"""End-to-end tests of the engine's tray icon and panel on its own Xvfb, with trayer as the system
tray: docking when the tray is there, comes later and comes back; the line without a tray; the
self-tests; the panel itself, driven with xdotool and read through xprop and x-probe (its
place and size, its texts following the engine, its controls, the thumbnail, a HEIC picture's
thumbnails, the sparkles of a video without a still, the ways it closes, the timer and stats lines, and Ctrl+Q); and the scene
menu, chosen from with a real click."""
import json
import os
import re
import subprocess
import time
import unittest

import xvfb
from applib import wait_for
from binaries import program
from kestarad_test import Engine
from simlib import TIMEOUT

TRAYER = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
          "--SetDockType", "false", "--SetPartialStrut", "false"]


class Tray:
    """One Xvfb with the engine (and trayer when asked) on it, all stopped by the test's cleanup."""

    def __init__(self, test, width=1280, height=800, tray=True, env=None, stills=True,
                 default_socket=False):
        """`default_socket`: the engine serves the socket of its runtime directory, where the
        desktop app looks for it, instead of one of the test's."""
        self.test = test
        self.server = xvfb.Xvfb(width, height)
        test.addCleanup(self.server.stop)
        self.env = self.server.env()
        self.trayer = None
        if tray:
            self.start_trayer()
        self.engine = Engine(test, env={"DISPLAY": self.server.display, **(env or {})})
        if default_socket:
            self.engine.args = []
            self.engine.socket_path = os.path.join(self.engine.env["XDG_RUNTIME_DIR"],
                                                   "kestarad.sock")
        folder = os.path.join(self.engine.home, ".local/share/kestara")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump({"pause_on_busy": False, "idle_minutes": 0}, f)
        if not stills:
            # A file where the lock-screen folder would be: no video still can ever be written.
            open(os.path.join(folder, "lockscreen"), "w").close()
        self.engine.start()
        self.client = self.engine.wait_serving()
        test.addCleanup(self.client.close)
        self.request_id = 0

    def start_trayer(self):
        self.trayer = subprocess.Popen(TRAYER, env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.test.addCleanup(self.stop_trayer, self.trayer)

    def stop_trayer(self, proc=None):
        proc = proc or self.trayer
        if proc.poll() is None:
            proc.terminate()
            proc.wait(TIMEOUT)

    def call(self, method, params=None):
        self.request_id += 1
        reply = self.client.reply(self.request_id, method, params)
        self.test.assertTrue(reply["ok"], reply)
        return reply["result"]

    def lines(self):
        return self.engine.stderr().splitlines()

    def wait_line(self, line, count=1):
        wait_for(lambda: self.lines().count(line) >= count, repr(line))

    def run(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=TIMEOUT,
                              check=True).stdout

    def window(self, instance):
        """The id of the engine's window of that WM_CLASS instance."""
        return wait_for(lambda: self.find(instance), instance)

    def find(self, instance):
        out = subprocess.run(["xdotool", "search", "--classname", f"^{instance}$"], env=self.env,
                             capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
        return out[0] if out else None

    def geometry(self, window):
        """(x, y, width, height, viewable) on the root."""
        info = self.run("xwininfo", "-id", window)
        field = {k.strip(): v.strip() for k, _, v in
                 (line.partition(":") for line in info.splitlines() if ":" in line)}
        return (int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"]),
                int(field["Width"]), int(field["Height"]), field["Map State"] == "IsViewable")

    def prop(self, window, name):
        return self.run("xprop", "-id", window, name)

    def panel_texts(self, instance="kestarad-panel"):
        out = self.prop(self.window(instance), "_KESTARA_PANEL_TEXT")
        return json.loads("[" + out.partition("=")[2] + "]") if "=" in out else []

    def wait_texts(self, check, what):
        return wait_for(lambda: (lambda t: t if check(t) else None)(self.panel_texts()), what)

    def pixel(self, x, y):
        out = self.run(program("x-probe"), "pixel", str(x), str(y))
        return tuple(int(v) for v in out.split())

    def click(self, x, y, button=1):
        self.run("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def key(self, keys):
        self.run("xdotool", "key", keys)

    def panel_shown(self):
        return self.geometry(self.window("kestarad-panel"))[4]

    def open_panel(self):
        """Clicks the icon; the panel's geometry once it shows."""
        self.click(*self.icon_centre())
        wait_for(self.panel_shown, "the panel to open")
        return self.geometry(self.window("kestarad-panel"))

    def icon_centre(self):
        x, y, w, h, _ = self.geometry(self.window("kestarad-tray"))
        return x + w // 2, y + h // 2


class DockingTest(unittest.TestCase):
    def test_icon_docks_when_the_tray_comes_later_and_again_after_it_restarts(self):
        tray = Tray(self, tray=False)
        tray.wait_line("kestarad: tray installed (button wired to panel)")
        tray.wait_line("kestarad: no system tray on this display; the icon will dock when one "
                       "appears")
        self.assertTrue(tray.call("get_state"))  # the socket serves on
        tray.start_trayer()
        tray.wait_line("kestarad: tray icon docked")
        self.assertEqual(tray.geometry(tray.window("kestarad-tray"))[2:4], (22, 22))
        tray.stop_trayer()
        tray.wait_line("kestarad: system tray gone; the icon will dock when one appears")
        tray.start_trayer()
        tray.wait_line("kestarad: tray icon docked", count=2)
        self.assertEqual(tray.lines().count("kestarad: no system tray on this display; the icon "
                                            "will dock when one appears"), 1)
        self.assertTrue(tray.call("get_state"))

    def test_without_a_display_the_engine_goes_on_without_a_tray(self):
        engine = Engine(self)
        engine.start()
        engine.wait_serving().close()
        wait_for(lambda: "kestarad: menu-bar tray unavailable: no X display"
                   in engine.stderr().splitlines(), "the line without a display")

    def test_selftest_opens_at_the_top_right_and_a_short_screen_scrolls(self):
        tray = Tray(self, height=720, tray=False, env={"KESTARA_TRAY_SELFTEST": ""})
        tray.wait_line("kestarad: tray panel selftest: shown=true")
        panel = tray.window("kestarad-panel")
        self.assertEqual(tray.geometry(panel), (1280 - 8 - 400, 8, 400, 700, True))
        self.assertEqual(tray.prop(panel, "WM_CLASS").strip(),
                         'WM_CLASS(STRING) = "kestarad-panel", "Kestarad"')
        # The quit row lies below the fold: the wheel brings other rows under the symbols' column.
        column = lambda: [tray.pixel(872 + 31, 8 + 600 + 3 * i) for i in range(33)]
        before = column()
        tray.click(872 + 200, 300, button=5)
        wait_for(lambda: column() != before, "the panel to scroll")


class PanelTest(unittest.TestCase):
    def setUp(self):
        self.tray = Tray(self, height=1024)
        self.tray.wait_line("kestarad: tray icon docked")
        self.clip = os.path.join(self.tray.engine.tmp, "harbour_dusk.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=640x360:rate=25", "-t", "2", "-pix_fmt", "yuv420p",
                        self.clip], check=True, timeout=60)

    def open_panel(self):
        return self.tray.open_panel()

    def test_panel_follows_the_engine_and_its_controls_act(self):
        tray = self.tray
        icon = tray.window("kestarad-tray")
        wait_for(lambda: "Corvane — ▶" in tray.prop(icon, "_NET_WM_NAME"), "the play tooltip")
        ix, iy, iw, ih, _ = tray.geometry(icon)
        x, y, w, h, _ = self.open_panel()
        self.assertEqual((x, y, w, h), (min(ix + iw // 2 - 200, 880), iy + ih + 4, 400, 765))
        self.assertIn("kestarad: tray panel toggle (shown=false)", tray.lines())
        self.assertEqual(tray.panel_texts()[:2], ["NO WALLPAPER", "No wallpaper"])
        # The stats line gets its CPU figure at the second sample, two seconds after opening.
        wait_for(lambda: any(s.startswith("CPU: ") and "%" in s for s in tray.panel_texts()),
                   "a CPU figure", timeout=3)

        # A clip applied: its frame fills the hero card and the subtitle gives its height.
        tray.call("apply", {"item": {"path": self.clip, "kind": "Video"}, "screens": []})
        texts = tray.wait_texts(lambda t: "Live • 360p" in t, "the clip's subtitle")
        self.assertIn("harbour dusk", texts)
        h = tray.geometry(tray.window("kestarad-panel"))[3]
        self.assertEqual(h, 765 + 36)  # one recent
        hero = [tray.pixel(x + 30 + 40 * i, y + 90) for i in range(9)]
        self.assertGreater(len(set(hero)), 3, hero)

        # Pause over the socket: the tooltip and the panel follow; so does the language.
        tray.call("pause")
        wait_for(lambda: "Corvane — ⏸" in tray.prop(icon, "_NET_WM_NAME"), "the pause tooltip")
        tray.wait_texts(lambda t: t[0] == "PAUSED" and "Paused · you paused it" in t, "PAUSED")
        tray.call("set_ui_language", {"lang": "es"})
        tray.wait_texts(lambda t: t[0] == "EN PAUSA", "Spanish")

        # The play/pause control resumes, as get_state shows.
        tray.click(x + 200, y + 247)
        wait_for(lambda: tray.call("get_state")["playback"] == "Active", "the engine to resume")
        wait_for(lambda: "Corvane — ▶" in tray.prop(icon, "_NET_WM_NAME"), "the play tooltip")

        # A running timer's time line counts down while the panel stays open.
        tray.call("timer_start", {"mode": "discreet"})

        def time_line(texts):
            return next((s for s in texts if re.fullmatch(r"2[45]:\d\d", s)), None)

        first = time_line(tray.wait_texts(time_line, "the timer's time line"))
        tray.wait_texts(lambda t: time_line(t) not in (None, first), "the time line to count down")
        self.assertTrue(tray.panel_shown())

    def test_the_icon_tooltip_the_panel_closes_and_ctrl_q_quits(self):
        tray = self.tray
        tray.run("xdotool", "mousemove", *map(str, tray.icon_centre()))
        wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--classname", "^kestarad-tooltip$"],
            env=tray.env, capture_output=True, timeout=TIMEOUT).stdout.strip(),
            "the icon's tooltip after a rest")
        self.open_panel()
        tray.key("Escape")
        wait_for(lambda: not tray.panel_shown(), "Escape to close")
        self.open_panel()
        tray.click(300, 700)  # outside the panel
        wait_for(lambda: not tray.panel_shown(), "an outside click to close")
        self.open_panel()
        tray.click(*tray.icon_centre())
        wait_for(lambda: not tray.panel_shown(), "a second icon click to close")
        self.assertIn("kestarad: tray panel toggle (shown=true)", tray.lines())
        self.open_panel()
        tray.key("ctrl+q")
        self.assertEqual(tray.engine.wait(), 0)
        self.assertIn("kestarad: quit from the menu bar", tray.lines())
        marker = os.path.join(tray.engine.home, ".local/share/kestara", "quit_requested")
        self.assertTrue(os.path.isfile(marker))


class HeroTest(unittest.TestCase):
    def test_a_video_without_a_still_shows_sparkles_and_a_4k_clip_never_stalls_the_engine(self):
        tray = Tray(self, height=1024, stills=False)
        tray.wait_line("kestarad: tray icon docked")
        # A first open loads the fonts, which costs the same whatever the panel shows.
        tray.click(*tray.icon_centre())
        wait_for(tray.panel_shown, "the panel to open")
        tray.key("Escape")
        wait_for(lambda: not tray.panel_shown(), "Escape to close")
        clip = os.path.join(tray.engine.tmp, "tide_4k.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=3840x2160:rate=30", "-t", "2", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip],
                       check=True, timeout=120)
        tray.call("apply", {"item": {"path": clip, "kind": "Video"}, "screens": []})
        tray.call("pause")  # the clip need not keep a loaded machine busy
        wait_for(lambda: any(line.startswith("kestarad: lock-screen update skipped: creating ")
                             for line in tray.lines()), "the still to be refused")
        # The panel opens on the clip while the engine keeps answering.
        tray.click(*tray.icon_centre())
        started = time.monotonic()
        self.assertIn("current", tray.call("get_state"))
        answered = time.monotonic() - started
        wait_for(tray.panel_shown, "the panel to open")
        texts = tray.wait_texts(lambda t: "tide 4k" in t, "the clip's title")
        self.assertIn("Live", texts)  # no resolution: nothing was decoded
        self.assertFalse(any(t.startswith("Live •") for t in texts), texts)
        # The hero card holds only the sparkles: card colour around them, the symbol in the middle.
        x, y, _, _, _ = tray.geometry(tray.window("kestarad-panel"))
        card = (0x14, 0x15, 0x1B)
        for px, py in ((40, 120), (360, 120), (120, 60), (300, 140)):
            self.assertEqual(tray.pixel(x + px, y + py), card, (px, py))
        middle = [tray.pixel(x + 184 + i, y + 72 + j) for i in range(0, 32, 4)
                  for j in range(0, 32, 4)]
        self.assertTrue(any(p != card for p in middle), middle)
        print(f"get_state answered {answered * 1000:.0f} ms after the click", flush=True)


class HeicTest(unittest.TestCase):
    def test_a_heic_picture_fills_the_hero_card_and_its_recent_tile(self):
        tray = Tray(self, height=1024)
        tray.wait_line("kestarad: tray icon docked")
        source = os.path.join(tray.engine.tmp, "source.png")
        picture = os.path.join(tray.engine.tmp, "ridge_line.heic")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=1920x1080", "-frames:v", "1", source], check=True, timeout=60)
        subprocess.run(["heif-enc", "-q", "60", "-o", picture, source], check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        tray.call("apply", {"item": {"path": picture, "kind": "Image"}, "screens": []})
        x, y, _, _, _ = tray.open_panel()
        texts = tray.wait_texts(lambda t: "Still • 1080p" in t, "the picture's subtitle")
        self.assertIn("ridge line", texts)
        self.assertFalse(any(line.startswith("kestarad: thumbnail skipped")
                             for line in tray.lines()), tray.lines())
        hero = {tray.pixel(x + 30 + 40 * i, y + 90) for i in range(9)}
        self.assertGreater(len(hero), 3, hero)
        # The recent row's tile (34 × 24 at 20, 6 in the first row under the recents title,
        # which follows the timer, speed and sound rows).
        card = (0x14, 0x15, 0x1B)
        first_recent = 396 + 3 * 34
        tile = {tray.pixel(x + 22 + 6 * i, y + first_recent + 18) for i in range(5)}
        self.assertTrue(tile - {card}, tile)


class SceneMenuTest(unittest.TestCase):
    def test_selftest_shows_the_scene_menu_and_a_click_chooses_the_engines_scene(self):
        tray = Tray(self, env={"KESTARA_TRAY_SELFTEST": "scenes"})
        tray.wait_line("kestarad: tray scene menu selftest: shown=true")
        lines = tray.lines()
        self.assertNotIn("kestarad: tray panel selftest: shown=true", lines)
        # trayer runs before the engine starts, so the icon docks before the menu opens.
        self.assertLess(lines.index("kestarad: tray icon docked"),
                        lines.index("kestarad: tray scene menu selftest: shown=true"))
        scenes = tray.call("list_scenes")["scenes"]
        self.assertGreaterEqual(len(scenes), 2)
        menu = tray.window("kestarad-scenes")
        # The menu follows the engine's model, published at about the same time.
        lines = wait_for(lambda: (lambda t: t if len(t) == 1 + len(scenes) else None)(
            "".join(tray.panel_texts("kestarad-scenes")).splitlines()), "an item per scene")
        self.assertEqual(lines[0], "Automatic")
        x, y, w, h, shown = tray.geometry(menu)
        self.assertTrue(shown)
        self.assertEqual(h, 5 + 26 + 9 + 26 * len(scenes) + 5)
        # It hangs from the docked icon, its left edge 120 px left of the icon's right edge.
        ix, iy, iw, ih, _ = tray.geometry(tray.window("kestarad-tray"))
        self.assertEqual((x, y), (min(ix + iw - 120, 1280 - w), iy + ih))
        self.assertEqual(tray.call("get_state")["scene"]["base"], None)

        # The second scene's row, below "Automatic" and the separator.
        tray.click(x + w // 2, y + 5 + 26 + 9 + 26 + 13)
        wait_for(lambda: tray.call("get_state")["scene"]["base"] == scenes[1]["id"],
                 "the chosen scene to become the engine's")
        wait_for(lambda: not tray.geometry(menu)[4], "the menu to close")


if __name__ == "__main__":
    unittest.main()
