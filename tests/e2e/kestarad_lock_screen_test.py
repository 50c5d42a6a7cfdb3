"""End-to-end test of the lock screen in the real engine under its own Xvfb. Still mode: the lock
picture shows in the X screen saver's window while the saver is on, the replaced desktop picture
is kept and comes back at exit, also when the engine did not make it (no picture at all, or
another program's, which comes back as that program's own and leaves no copy behind), and a run
without a display keeps the backup for the next one with it. Extension
mode, with a stub extension and a stub agent made here: the extension's configuration, the store,
the agent's command line, the notifications, and the restore at exit."""
import json
import os
import plistlib
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import test_media
import x11_peer
import xvfb
from binaries import program
from kestarad_stills_test import near, pixel, root_properties
from kestarad_test import Engine

RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
EXTENSION_ID = "app.corvane.ui.wallpaper-extension"


def solid_png(path, colour):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "color=0x%02x%02x%02x:size=64x48" % colour, "-frames:v", "1", path],
                   check=True, timeout=60)


def overlay_shows(server, background):
    """Whether white digits stand over the dimmed `background` (None: no check of it)."""
    row = [pixel(server, x, 110) for x in range(70, 250, 6)]
    corner = pixel(server, 10, 10)
    dimmed = background is None or (all(c <= b for c, b in zip(corner, background))
                                    and not near(corner, background, 20))
    return any(near(p, (255, 255, 255), 30) for p in row) and dimmed


def xset(server, *args):
    subprocess.run(["xset", *args], env=server.env(), check=True, timeout=10)


class LockScreenTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])
        self.server = xvfb.start(320, 240)
        self.addCleanup(self.server.stop)
        self.next_id = 0

    def start_engine(self, env):
        self.engine = Engine(self, env={"DISPLAY": self.server.display, **env}).start()
        self.client = self.engine.wait_serving()
        self.addCleanup(self.client.close)
        self.data = os.path.join(self.engine.home, ".local", "share", "kestara")
        self.screens = [s["id"] for s in self.call("get_system", {})["result"]["screens"]]
        self.screen = self.screens[0]

    def call(self, method, params):
        self.next_id += 1
        return self.client.reply(self.next_id, method, params)

    def apply(self, path, kind):
        reply = self.call("apply", {"item": {"path": path, "kind": kind}, "screens": []})
        self.assertEqual(reply["result"], {"applied": True})

    def wait_for(self, what, check, timeout=15):
        deadline = time.monotonic() + timeout
        while not check():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.1)

    def wait_colour(self, colour, what):
        seen = []

        def shows():
            seen[:] = [pixel(self.server, 160, 120)]
            return near(seen[0], colour)
        self.wait_for(f"{what}: saw {seen}", shows)

    def wait_stderr(self, text):
        self.wait_for(f"stderr has {text!r}:\n{self.engine.stderr()}",
                      lambda: text in self.engine.stderr())

    def test_still_mode_shows_the_lock_picture_in_the_saver_and_restores_at_exit(self):
        desktop, lock = (os.path.join(self.folder, n) for n in ("desktop.png", "lock.png"))
        solid_png(desktop, GREEN)
        solid_png(lock, BLUE)
        self.start_engine({"KESTARA_LOCK_SCREEN_MODE": "still"})
        lock_dir = os.path.join(self.data, "lockscreen")
        backup = os.path.join(lock_dir, "original-desktop.json")

        self.apply(desktop, "Image")
        self.wait_colour(GREEN, "the desktop picture")
        self.apply(test_media.path("red.mp4"), "Video")
        self.wait_colour(RED, "the video")
        self.wait_stderr(" (a still of it)")
        spec = {"version": 1, "per_screen": {self.screen: {"path": lock, "kind": "Image"}}}
        self.call("set_lock_screen", spec)
        self.wait_stderr(" (the chosen image)")
        with open(backup) as f:
            self.assertEqual(json.load(f), {self.screen: desktop})

        xset(self.server, "s", "activate")
        self.wait_colour(BLUE, "the lock picture in the saver")
        # The running timer's overlay over the lock picture: white digits, the picture dimmed.
        self.call("timer_start", {"mode": "study"})
        self.wait_for("the timer over the lock picture", lambda: overlay_shows(self.server, BLUE))
        self.call("timer_stop", {})
        self.wait_for("the timer gone from the lock picture",
                      lambda: not overlay_shows(self.server, None)
                      and near(pixel(self.server, 10, 10), BLUE, 20))
        xset(self.server, "s", "reset")
        self.wait_colour(RED, "the video again")

        missing = os.path.join(self.folder, "missing.png")
        spec["per_screen"][self.screen]["path"] = missing
        root = root_properties(self.server)
        self.call("set_lock_screen", spec)
        self.wait_stderr(f"kestarad: lock-screen update skipped: copying {missing}: ")
        self.assertEqual(root_properties(self.server), root)
        with open(backup) as f:
            self.assertEqual(json.load(f), {self.screen: desktop})

        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        self.wait_colour(GREEN, "the original picture after exit")
        self.assertFalse(os.path.exists(backup))
        xset(self.server, "s", "activate")
        time.sleep(0.5)
        self.assertFalse(near(pixel(self.server, 160, 120), BLUE), "the saver after exit")

    def test_a_desktop_the_engine_did_not_make_comes_back_at_exit(self):
        peer = x11_peer.Peer(self, self.server.env())
        # The middles of the peer's four bands; on a bare root, dots of the server's weave.
        points = [(40, 120), (121, 120), (200, 121), (281, 121)]

        def desktop():
            return [pixel(self.server, x, y) for x, y in points], root_properties(self.server)

        for case in ("no picture", "another program's picture"):
            with self.subTest(case):
                theirs = None
                if case == "another program's picture":
                    # Over two monitors, which the one picture spans.
                    for name, geometry, output in (("left", "160/42x240/63+0+0", "screen"),
                                                   ("right", "160/42x240/63+160+0", "none")):
                        subprocess.run(["xrandr", "--setmonitor", name, geometry, output],
                                       env=self.server.env(), check=True, timeout=10)
                    theirs = peer.say("background ff8000 00a0ff 8000ff 20c020")
                colours, properties = desktop()
                self.assertEqual(bool(properties), theirs is not None)
                self.start_engine({"KESTARA_LOCK_SCREEN_MODE": "still"})
                lock_dir = os.path.join(self.data, "lockscreen")
                backup = os.path.join(lock_dir, "original-desktop.json")
                self.apply(test_media.path("red.mp4"), "Video")
                self.wait_stderr(" (a still of it)")
                self.assertNotEqual(root_properties(self.server), properties)
                with open(backup) as f:
                    recorded = json.load(f)
                if theirs is None:
                    self.assertEqual(recorded, {self.screen: {"path": None, "none": True}})
                else:
                    copy = os.path.join(lock_dir, "original-root-0.png")
                    self.assertEqual(len(self.screens), 2)
                    self.assertEqual(recorded, {screen: copy for screen in self.screens})
                    self.assertTrue(os.path.isfile(copy))

                self.engine.signal(signal.SIGTERM)
                self.assertEqual(self.engine.wait(), 0)
                shown = []

                def back():
                    shown[:] = desktop()[0]
                    return all(near(a, b, 6) for a, b in zip(shown, colours))
                self.wait_for(f"the desktop as it was: {colours}, saw {shown}", back)
                after = root_properties(self.server)
                if theirs is None:
                    self.assertEqual(after, {})
                else:
                    self.assertEqual(set(after), {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
                    self.assertEqual(peer.say(f"pixmap {theirs}"), "320x240x24")
                self.assertFalse(os.path.exists(backup))

                # A second run, which shows no wallpaper, finds no backup and leaves the desktop
                # as it is.
                os.remove(os.path.join(self.data, "wallpaper.json"))
                self.engine.start()
                self.engine.wait_serving().close()
                self.engine.signal(signal.SIGTERM)
                self.assertEqual(self.engine.wait(), 0)
                self.assertEqual(root_properties(self.server), after)
                self.assertEqual(desktop()[0], shown)
                if theirs is not None:
                    self.assertEqual(peer.say(f"pixmap {theirs}"), "320x240x24")

    def show_still_over_another_programs_picture(self):
        """Another program's picture on the root, then an engine that shows a clip and its lock
        still over it; answers the program's peer and its pixmap."""
        peer = x11_peer.Peer(self, self.server.env())
        theirs = peer.say("background ff8000 00a0ff")
        self.start_engine({"KESTARA_LOCK_SCREEN_MODE": "still"})
        self.lock_dir = os.path.join(self.data, "lockscreen")
        self.apply(test_media.path("red.mp4"), "Video")
        self.wait_stderr(" (a still of it)")
        self.assertNotEqual(root_properties(self.server), self.their_root(theirs))
        return peer, theirs

    @staticmethod
    def their_root(theirs):
        return {"_XROOTPMAP_ID": theirs, "ESETROOT_PMAP_ID": theirs}

    def backup_files(self):
        return sorted(n for n in os.listdir(self.lock_dir) if n.startswith("original-"))

    def assert_their_picture_is_back(self, peer, theirs):
        self.assertEqual(root_properties(self.server), self.their_root(theirs))
        self.assertEqual(peer.say(f"pixmap {theirs}"), "320x240x24")
        self.wait_for("their bands on the root",
                      lambda: near(pixel(self.server, 80, 120), (255, 128, 0))
                      and near(pixel(self.server, 240, 120), (0, 160, 255)))
        self.assertEqual(self.backup_files(), [])

    def test_another_programs_picture_is_put_back_as_itself_after_every_run(self):
        peer, theirs = self.show_still_over_another_programs_picture()
        for run in ("first", "second"):
            with self.subTest(run):
                if run == "second":
                    # It applies the clip again as it starts.
                    self.engine.start()
                    self.engine.wait_serving().close()
                    self.wait_stderr(" (a still of it)")
                    self.assertNotEqual(root_properties(self.server), self.their_root(theirs))
                with open(os.path.join(self.lock_dir, "original-desktop.json")) as f:
                    self.assertEqual(json.load(f), {
                        self.screen: os.path.join(self.lock_dir, "original-root-0.png")})
                self.engine.signal(signal.SIGTERM)
                self.assertEqual(self.engine.wait(), 0)
                self.assert_their_picture_is_back(peer, theirs)

    def test_a_run_without_a_display_keeps_the_desktop_backup_for_one_with_it(self):
        peer, theirs = self.show_still_over_another_programs_picture()
        # Ended with the still on the desktop, as a crash leaves it; later runs show nothing.
        self.engine.signal(signal.SIGKILL)
        self.engine.wait()
        # The crash was long ago: a socket file younger than 2 s would be taken for an engine that
        # is starting, and the next start would back off.
        age = os.stat(self.engine.socket_path)
        os.utime(self.engine.socket_path, (age.st_atime - 10, age.st_mtime - 10))
        os.remove(os.path.join(self.data, "wallpaper.json"))
        self.assertEqual(self.backup_files(), ["original-desktop.json", "original-root-0.png"])
        with open(os.path.join(self.lock_dir, "original-desktop.json"), "rb") as f:
            recorded = f.read()

        display = self.engine.env.pop("DISPLAY")
        self.engine.start()
        self.engine.wait_serving().close()
        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        self.assertEqual(self.backup_files(), ["original-desktop.json", "original-root-0.png"])
        with open(os.path.join(self.lock_dir, "original-desktop.json"), "rb") as f:
            self.assertEqual(f.read(), recorded)
        self.assertNotEqual(root_properties(self.server), self.their_root(theirs))

        self.engine.env["DISPLAY"] = display
        self.engine.start()
        self.engine.wait_serving().close()
        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        self.assert_their_picture_is_back(peer, theirs)

    def test_a_shutdown_during_a_slow_update_ends_cleanly(self):
        # A lock picture on a pipe nobody writes: the worker waits in its frame grab for good.
        stuck = os.path.join(self.folder, "stuck.mp4")
        os.mkfifo(stuck)
        self.start_engine({"KESTARA_LOCK_SCREEN_MODE": "still"})
        self.apply(test_media.path("red.mp4"), "Video")
        self.wait_stderr(" (a still of it)")
        self.call("set_lock_screen",
                  {"version": 1, "per_screen": {self.screen: {"path": stuck, "kind": "Video"}}})
        time.sleep(0.5)
        started = time.monotonic()
        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        self.assertLess(time.monotonic() - started, 10)
        err = self.engine.stderr()
        self.assertIn("kestarad: lock-screen worker still running at exit", err)
        self.assertNotIn("Sanitizer", err)
        self.assertNotIn("runtime error", err)

    def test_a_stop_stuck_behind_the_lock_screen_overruns_and_exits_1(self):
        # The extension's check hangs while the worker holds the lock screen; the engine kills it
        # only after 10 s, and the restore at exit waits for it.
        check_pid = os.path.join(self.folder, "check.pid")
        self.addCleanup(end_process_in, check_pid)
        extension = self.script("CorvaneWallpaperExtension",
                                f"echo $$ > {check_pid}.tmp; mv {check_pid}.tmp {check_pid}; "
                                "exec sleep 60")
        self.start_engine({"KESTARA_WALLPAPER_EXTENSION": extension})
        self.apply(test_media.path("red.mp4"), "Video")
        self.wait_for("the extension's check", lambda: os.path.exists(check_pid))
        sent = time.monotonic()
        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 1)
        self.assertLess(time.monotonic() - sent, 10)
        self.assertEqual(self.engine.stderr().splitlines()[-1],
                         'kestarad: stop step "restoring the lock screen" overran its 7 s '
                         "deadline; exiting")

    def script(self, name, body):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)
        return path

    def listen(self, runtime):
        """A notification observer: a datagram socket in the engine's notification folder."""
        folder = os.path.join(runtime, "kestara-notify")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(os.path.join(folder, f"{EXTENSION_ID}.{os.getpid()}.sock"))
        sock.settimeout(0.1)
        self.addCleanup(sock.close)
        return sock

    def wait_name(self, sock, name):
        seen = []

        def got():
            try:
                seen.append(sock.recv(300).decode())
            except socket.timeout:
                pass
            return name in seen
        self.wait_for(f"notification {name}: saw {seen}", got)

    def test_extension_mode_hands_the_lock_screen_to_the_agent_and_takes_it_back(self):
        calls = os.path.join(self.folder, "calls")
        extension = self.script("CorvaneWallpaperExtension", f'echo "extension $*" >> {calls}')
        # The stub agent says it draws (as the extension would) and waits to be stopped.
        agent_pid_file = os.path.join(self.folder, "agent.pid")
        self.addCleanup(end_process_in, agent_pid_file)
        agent = self.script("corvane-wallpaper-agent", f"""echo $$ > {agent_pid_file}
echo "agent $*" >> {calls}
docs="$XDG_DATA_HOME_FOR_TEST/containers/{EXTENSION_ID}/Data/Documents"
printf '{{"pid": %d, "active": 1}}' $$ > "$docs/runtime.json.tmp"
mv "$docs/runtime.json.tmp" "$docs/runtime.json"
exec sleep 600""")
        self.engine = Engine(self, env={"DISPLAY": self.server.display,
                                        "KESTARA_WALLPAPER_EXTENSION": extension,
                                        "KESTARA_WALLPAPER_AGENT": agent})
        self.data = os.path.join(self.engine.home, ".local", "share", "kestara")
        self.engine.env["XDG_DATA_HOME_FOR_TEST"] = self.data
        observer = self.listen(self.engine.env["XDG_RUNTIME_DIR"])
        self.engine.start()
        self.client = self.engine.wait_serving()
        self.addCleanup(self.client.close)
        self.screen = self.call("get_system", {})["result"]["screens"][0]["id"]
        documents = os.path.join(self.data, "containers", EXTENSION_ID, "Data", "Documents")
        store = os.path.join(self.data, "wallpaper-store", "Index.plist")
        video = test_media.path("red.mp4")

        self.apply(video, "Video")
        self.wait_stderr(f"kestarad: lock screen animated via extension ({video})")
        self.wait_stderr("kestarad: wallpaper agent started (pid ")
        with open(os.path.join(documents, "config.json")) as f:
            config = f.read()
        staged = json.loads(config)["defaultVideo"]
        self.assertRegex(staged, r"^media/[0-9a-f]{16}\.mp4$")
        self.assertEqual(config, "{\n"
                                 '  "version": 1,\n'
                                 '  "generation": 1,\n'
                                 '  "pauseWhenUnlocked": true,\n'
                                 f'  "defaultVideo": "{staged}",\n'
                                 '  "screens": {\n'
                                 f'    "{self.screen}": {{\n'
                                 f'      "video": "{staged}"\n'
                                 "    }\n"
                                 "  }\n"
                                 "}")
        with open(os.path.join(documents, staged), "rb") as a, open(video, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.wait_for("the agent runs", lambda: os.path.exists(os.path.join(documents,
                                                                            "runtime.json")))
        with open(calls) as f:
            self.assertEqual(f.read().splitlines(),
                             ["extension --check",
                              f"agent --lock-screen --store {store} --extension {extension}"])
        with open(store, "rb") as f:
            self.assertIn(EXTENSION_ID, providers(plistlib.load(f)))
        with open(os.path.join(documents, "runtime.json")) as f:
            agent_pid = json.load(f)["pid"]

        # The same video again while the extension draws: only the change is posted.
        self.apply(video, "Video")
        self.wait_name(observer, "app.corvane.wallpaper.configChanged")
        xset(self.server, "s", "activate")
        self.wait_name(observer, "com.apple.screenIsLocked")
        xset(self.server, "s", "reset")
        self.wait_name(observer, "com.apple.screenIsUnlocked")

        self.engine.signal(signal.SIGTERM)
        self.assertEqual(self.engine.wait(), 0)
        self.assertIn("kestarad: restored lock-screen Index.plist from backup", self.engine.stderr())
        self.assertIn("kestarad: wallpaper agent stopped", self.engine.stderr())
        with open(store, "rb") as f:
            self.assertNotIn(EXTENSION_ID, providers(plistlib.load(f)))
        self.assertEqual(sorted(os.listdir(documents)), [])
        self.assertFalse(os.path.exists(f"/proc/{agent_pid}"), "the agent ended")


def end_process_in(pid_file):
    """Ends the process named in `pid_file` when the engine left it running."""
    try:
        with open(pid_file) as f:
            os.kill(int(f.read()), signal.SIGKILL)
    except (OSError, ValueError):
        pass


def providers(value):
    """Every "Provider" text anywhere in a property list."""
    found = set()
    if isinstance(value, dict):
        for key, item in value.items():
            if key == "Provider" and isinstance(item, str):
                found.add(item)
            found |= providers(item)
    elif isinstance(value, list):
        for item in value:
            found |= providers(item)
    return found


if __name__ == "__main__":
    unittest.main()
