"""End-to-end test of where the engine's wallpaper windows stand among other programs' windows, on
an Xvfb split into two RandR monitors: over the desktop windows of a real desktop-icon program
(pcmanfm --desktop) and under every other window, without a window manager and while real ones
(openbox, xfwm4, marco) start, restack and die; and the timer overlay kept clear of a panel only
on the monitor the panel reserves."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import test_media
import x11_peer
import xvfb
from kestarad_test import Engine
from x_screen import pixel, wait_for

WIDTH, HEIGHT = 1280, 360
RED, GREEN, WHITE = (255, 0, 0), (0, 255, 0), (255, 255, 255)
# A point inside the peer's ordinary window (its frame may add a title bar above it), and points
# of the wallpaper outside it on each monitor.
NORMAL = (200, 170)
LEFT, RIGHT = (500, 300), (900, 300)

# The window managers, each with what keeps it to itself on a test display: no compositing, no
# session manager, settings in memory.
WINDOW_MANAGERS = {
    "openbox": ["openbox"],
    "xfwm4": ["xfwm4", "--compositor=off", "--sm-client-disable"],
    "marco": ["marco", "--no-composite", "--sm-disable"],
}
XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"


def near(colour, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def teal(rgb):
    """The timer line's default colour, at any of its alphas over black."""
    r, g, b = rgb
    return g > 25 and b > 20 and g > r + 15 and b > r + 10


class Desktop:
    """Programs of the user's desktop on the test's display, each stopped by its own process id
    at the test's end: a session bus of its own (no service activation), the settings daemon
    xfwm4 reads over it, window managers and pcmanfm showing the desktop in green."""

    def __init__(self, test, env):
        self.test = test
        self.home = tempfile.mkdtemp(prefix="kestara-desk-")
        test.addCleanup(shutil.rmtree, self.home, True)
        config = os.path.join(self.home, ".config")
        for monitor in (0, 1):
            folder = os.path.join(config, "pcmanfm", "default")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"desktop-items-{monitor}.conf"), "w") as f:
                f.write("[*]\nwallpaper_mode=color\ndesktop_bg=#00ff00\n")
        bus = os.path.join(self.home, "bus")
        with open(bus + ".conf", "w") as f:
            f.write(f"<busconfig><type>session</type><listen>unix:path={bus}</listen>"
                    "<auth>EXTERNAL</auth><policy context='default'>"
                    "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
                    "<allow own='*'/></policy></busconfig>\n")
        self.log = os.path.join(self.home, "log")
        self.env = dict(env, HOME=self.home, XDG_CONFIG_HOME=config,
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus, GSETTINGS_BACKEND="memory")
        self.start(["dbus-daemon", "--nofork", "--config-file=" + bus + ".conf"])
        wait_for(lambda: os.path.exists(bus), "the session bus")
        self.start([XFCONFD])

    def start(self, argv):
        """`argv` started, its output kept in the log."""
        with open(self.log, "ab") as log:
            proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log)
        self.test.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def run(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              timeout=10).stdout

    def start_icons(self):
        """pcmanfm's desktop, once both its desktop windows are viewable."""
        proc = self.start(["pcmanfm", "--desktop"])
        wait_for(lambda: len(self.icon_windows()) == 2, "pcmanfm's desktop windows")
        return proc

    def icon_windows(self):
        return self.run("xdotool", "search", "--onlyvisible", "--class", "pcmanfm").split()

    def start_wm(self, name):
        proc = self.start(WINDOW_MANAGERS[name])
        try:
            wait_for(lambda: proc.poll() is None and "Name:" in self.run("wmctrl", "-m"),
                     f"{name} managing the display")
        except AssertionError:
            with open(self.log, errors="replace") as f:
                raise AssertionError(f"{name} did not start; the desktop said:\n{f.read()}")
        return proc


class DesktopStackTest(unittest.TestCase):
    def setUp(self):
        server = xvfb.start(WIDTH, HEIGHT)
        self.addCleanup(server.stop)
        for name, geometry, output in (("left", "640/170x360/95+0+0", "screen"),
                                       ("right", "640/170x360/95+640+0", "none")):
            subprocess.run(["xrandr", "--setmonitor", name, geometry, output], env=server.env(),
                           check=True, timeout=10, stdout=subprocess.DEVNULL)
        self.env = server.env()
        self.desktop = Desktop(self, self.env)
        self.peer = x11_peer.Peer(self, self.env)

    def start_engine(self, **config):
        self.engine = Engine(self, env={"DISPLAY": self.env["DISPLAY"]})
        # No smart pause: a busy machine must not pause the wallpaper under test.
        os.makedirs(self.engine.data_dir, exist_ok=True)
        with open(os.path.join(self.engine.data_dir, "config.json"), "w") as f:
            json.dump(dict({"pause_on_busy": False, "idle_minutes": 0,
                            "pause_on_battery_pct": 0}, **config), f)
        self.engine.start()
        self.client = self.engine.wait_serving()
        self.addCleanup(self.client.close)
        self.next_id = 0

    def call(self, method, params=None):
        self.next_id += 1
        reply = self.client.reply(self.next_id, method, params)
        self.assertTrue(reply["ok"], reply)
        return reply.get("result")

    def shows(self, expected):
        return all(near(pixel(self.env, x, y), colour) for (x, y), colour in expected)

    def settles_on(self, expected, what):
        """Waits until the screen shows `expected`, then sees it hold for a second."""
        wait_for(lambda: self.shows(expected), what)
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            seen = {point: pixel(self.env, *point) for point, _ in expected}
            self.assertTrue(self.shows(expected), f"{what}: it changed to {seen}")
            time.sleep(0.1)

    def test_the_wallpaper_covers_desktop_windows_and_stays_under_ordinary_ones(self):
        self.start_engine()
        self.peer.say("window Normal 100 100 200 100")
        self.assertEqual(self.call("apply", {"item": {"path": test_media.path("red.mp4"),
                                                      "kind": "Video"}, "screens": []}),
                         {"applied": True})
        wallpaper = [(LEFT, RED), (RIGHT, RED), (NORMAL, WHITE)]
        self.settles_on(wallpaper, "the clip on both monitors under the window")

        # A desktop-icon program mapped after the engine, without a window manager: its windows
        # come up on top of everything, and the wallpaper goes over them; clicks on the
        # wallpaper still reach them.
        icons = self.desktop.start_icons()
        self.settles_on(wallpaper, "the clip over pcmanfm's desktop windows")
        self.assertIn(int(self.peer.say("pointer %d %d" % RIGHT), 16),
                      [int(w) for w in self.desktop.icon_windows()])

        # Window managers that start after the engine, frame or restack the desktop windows and
        # die: the wallpaper stays over the desktop windows and under the ordinary window.
        for name in WINDOW_MANAGERS:
            with self.subTest(window_manager=name):
                wm = self.desktop.start_wm(name)
                self.settles_on(wallpaper, f"the clip under {name}")
                self.peer.say("window Later 100 200 100 100")  # placed by the window manager
                self.settles_on(wallpaper, f"the clip under {name} after a new window")
                self.desktop.stop(wm)
                self.settles_on(wallpaper, f"the clip once {name} is gone")

        # The desktop program replaced by a new one under a window manager.
        self.desktop.stop(icons)
        self.desktop.start_wm("openbox")
        self.desktop.start_icons()
        self.settles_on(wallpaper, "the clip over a new pcmanfm under openbox")

        # Once the engine is gone, the desktop windows' own green shows: they were there all along.
        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        self.settles_on([(LEFT, GREEN), (RIGHT, GREEN), (NORMAL, WHITE)],
                        "pcmanfm's desktop after the engine")

    def test_a_panel_on_one_monitor_keeps_the_timer_line_off_it_there_only(self):
        self.peer.say("background 000000")
        # A 30-pixel panel along the top of the left monitor, there when the window manager starts
        # (one mapped while it starts up may escape it): its one work area for the whole desktop
        # starts 30 pixels down.
        self.peer.say("window Panel 0 0 640 30 dock")
        self.desktop.start_wm("openbox")
        wait_for(lambda: "= 0, 30, 1280, 330,"
                 in self.desktop.run("xprop", "-root", "_NET_WORKAREA"),
                 "openbox's work area below the panel")

        self.start_engine(overlay_screen="all")
        self.call("timer_start", {"mode": "discreet"})
        # The line runs along the top edge of what each monitor leaves free: under the panel on
        # the left, at the very top on the right.
        wait_for(lambda: all(teal(pixel(self.env, x, 32)) for x in (60, 580))
                 and all(teal(pixel(self.env, x, 2)) for x in (700, 1220))
                 and not teal(pixel(self.env, 900, 32)) and near(pixel(self.env, 300, 10), WHITE),
                 "the timer line under the panel on the left and at the top on the right")


if __name__ == "__main__":
    unittest.main()
