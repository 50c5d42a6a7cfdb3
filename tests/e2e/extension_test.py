"""End-to-end tests of CorvaneWallpaperExtension through corvane-wallpaper-agent under a private
Xvfb, with a temporary HOME and data folder, clips made by ffmpeg and notifications posted by
kestara-notify: runtime.json, playback in the agent's window, the frame property, the ring overlay,
reloads, lock and unlock, a corrupt config, a file without readable samples, a missing framework,
--check, and the lock-screen mode on the X screen saver."""
import json
import os
import plistlib
import queue
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import x_screen
import xvfb
from x_screen import wait_for
from binaries import program

TIMEOUT = 30
TICKS = os.sysconf("SC_CLK_TCK")
RING = {"style": "ring", "ringColorHex": "#ff0000", "dim": 0, "modeLabel": "", "phaseLabel": "",
        "phaseTotalSecs": 100, "remainingSecs": 0, "paused": True, "focusCompleted": 0, "longEvery": 4,
        "isStudy": False}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Agent:
    """corvane-wallpaper-agent --commands: one JSON line answers each command."""

    def __init__(self, test, env, *extra):
        self.proc = subprocess.Popen([program("corvane-wallpaper-agent"), "--commands", *extra], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        self.log = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self.log.append), daemon=True).start()
        test.addCleanup(self.stop)
        self.started = self.next()
        test.assertEqual(self.started["op"], "started")

    @staticmethod
    def _pump(stream, put):
        for line in stream:
            put(line.rstrip("\n"))

    def next(self):
        return json.loads(self.lines.get(timeout=TIMEOUT))

    def say(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.next()

    def logged(self, text):
        return any(text in line for line in self.log)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class ExtensionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = tempfile.TemporaryDirectory()
        cls.clips = {}
        # The ramp's brightness cycles every 2 s and the clip runs 10 s, so a position past its first
        # second lasts long enough to be seen on a starved machine; blue runs long enough that a
        # reload's new timeline can be told from one carried over.
        for name, source, seconds in (
                ("ramp.mp4", "color=black:s=320x240:r=30,format=gray,geq=lum='mod(T*100,200)+20'", 10),
                ("black.mp4", "color=black:s=320x240:r=30", 2),
                ("blue.mp4", "color=blue:s=320x240:r=30", 30)):
            path = os.path.join(cls.media.name, name)
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", str(seconds),
                            "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "2", path], check=True, timeout=60)
            cls.clips[name] = path
        # A track whose samples are cut away: the index first, the data truncated after it.
        cut = os.path.join(cls.media.name, "cut.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=320x240:r=30",
                        "-t", "2", "-c:v", "mpeg4", "-movflags", "+faststart", cut], check=True, timeout=60)
        with open(cut, "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[:data.index(b"mdat") + 12])
        cls.clips["cut.mp4"] = cut

    @classmethod
    def tearDownClass(cls):
        cls.media.cleanup()

    def setUp(self):
        self.server = xvfb.Xvfb(320, 240)
        self.addCleanup(self.server.stop)
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        runtime = os.path.join(self.home.name, "run")
        os.mkdir(runtime, 0o700)
        self.env = self.server.env()
        self.env.update(HOME=self.home.name, XDG_DATA_HOME=os.path.join(self.home.name, "data"),
                        XDG_RUNTIME_DIR=runtime)
        self.env.pop("CORVANE_WEK_PATH", None)
        self.docs = os.path.join(self.home.name, "data", "kestara", "containers",
                                 "app.corvane.ui.wallpaper-extension", "Data", "Documents")
        os.makedirs(os.path.join(self.docs, "media"))

    def stage(self, name):
        target = os.path.join(self.docs, "media", name)
        if not os.path.exists(target):
            os.link(self.clips[name], target)
        return "media/" + name

    def write_config(self, **fields):
        config = {"version": 1, "generation": 1, "pauseWhenUnlocked": True, "screens": {}}
        config.update(fields)
        with open(os.path.join(self.docs, "config.json.tmp"), "w") as f:
            json.dump(config, f, indent=2)
        os.rename(os.path.join(self.docs, "config.json.tmp"), os.path.join(self.docs, "config.json"))

    def runtime(self):
        try:
            with open(os.path.join(self.docs, "runtime.json")) as f:
                return f.read()
        except FileNotFoundError:
            return ""


    def post(self, name):
        subprocess.run([program("kestara-notify"), "post", name], env=self.env, check=True, timeout=10)

    def pixel(self, x, y):
        return x_screen.pixel(self.env, x, y)

    def test_plays_counts_reloads_and_exits(self):
        self.write_config(pauseWhenUnlocked=False, defaultVideo=self.stage("ramp.mp4"), overlay=RING)
        agent = Agent(self, self.env, "--show")
        pid = agent.started["pid"]
        wait_for(lambda: self.runtime() == json.dumps({"pid": pid, "active": 0}, separators=(",", ":")),
                 "runtime.json with active 0")
        acquired = agent.say("acquire A size=320x240 modes=lock")
        self.assertTrue(acquired["ok"], acquired)
        self.assertEqual(self.runtime(), json.dumps({"pid": pid, "active": 1}, separators=(",", ":")))
        first = wait_for(lambda: agent.say("frame A").get("ok") and agent.say("frame A"), "a first frame")
        before = self.pixel(160, 120)
        wait_for(lambda: self.pixel(160, 120) != before, "the picture to move on")
        later = agent.say("frame A")
        self.assertGreater(later["frames"], first["frames"])
        r, g, b = self.pixel(160, 4)
        self.assertTrue(r > 200 and g < 60 and b < 60, (r, g, b))

        # A new video: it shows, and its timeline starts again: a frame of it is no later than the
        # time since the reload, where one carried over would be at least a second further on.
        wait_for(lambda: 1000 <= agent.say("frame A")["ptsMs"] < 8000, "the ramp past its first second")
        reloaded = time.monotonic()
        self.write_config(pauseWhenUnlocked=False, defaultVideo=self.stage("blue.mp4"), generation=2)
        self.post("app.corvane.wallpaper.configChanged")
        wait_for(lambda: agent.logged("Reloaded config.json gen=2 active=1"), "the reload line")
        wait_for(lambda: self.pixel(160, 120)[2] > 150, "the blue video")
        self.assertLessEqual(agent.say("frame A")["ptsMs"], (time.monotonic() - reloaded) * 1000 + 250)

        self.assertEqual(agent.say("invalidate A")["ok"], True)
        self.assertEqual(self.runtime(), json.dumps({"pid": pid, "active": 0}, separators=(",", ":")))
        start = time.monotonic()
        agent.proc.stdin.write("quit\n")
        agent.proc.stdin.flush()
        self.assertEqual(agent.next(), {"op": "exited", "status": 0})
        self.assertLess(time.monotonic() - start, 5)

    def test_lock_unlock_corrupt_config_and_a_file_without_samples(self):
        self.write_config(defaultVideo=self.stage("ramp.mp4"))
        agent = Agent(self, self.env)
        agent.say("acquire A size=320x240")

        def frames():
            answer = agent.say("frame A")
            return answer["frames"] if answer["ok"] else 0

        def held(what):
            """The frame count once it stays the same for half a second; the frames already
            queued (at most 8) still show first, later on a loaded machine."""
            def still():
                count = frames()
                time.sleep(0.5)
                return count == frames() and (count,)
            return wait_for(still, what)[0]
        wait_for(lambda: frames() >= 1, "the first frame")
        paused = held("a held frame while unlocked")  # unlocked and pauseWhenUnlocked
        self.post("com.apple.screenIsLocked")
        wait_for(lambda: agent.logged("Lock state changed locked=true play=true"), "the lock line")
        wait_for(lambda: frames() > paused + 5, "playback while locked")
        self.post("com.apple.screenIsUnlocked")
        wait_for(lambda: agent.logged("Lock state changed locked=false play=false"), "the unlock line")
        held("a held frame after the unlock")

        # A corrupt config: dropped with no line of its own, and the wallpaper loses its video.
        self.post("com.apple.screenIsLocked")
        with open(os.path.join(self.docs, "config.json"), "w") as f:
            f.write('{"generation": 3,')
        self.post("app.corvane.wallpaper.configChanged")
        wait_for(lambda: agent.logged("Reloaded config.json gen=0 active=1"), "the reload line")
        self.assertFalse(agent.logged("config.json ignored"))
        held("the last frame of the lost video")

        # A file with a track but no readable sample costs no CPU.
        self.write_config(pauseWhenUnlocked=False, defaultVideo=self.stage("cut.mp4"), generation=4)
        self.post("app.corvane.wallpaper.configChanged")
        wait_for(lambda: agent.logged("No samples in cut.mp4; feeding stopped"), "the no-samples line")
        pid = agent.started["pid"]
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(2)
        self.assertLess((cpu_seconds(pid) - cpu0) / (time.monotonic() - t0), 0.2)

        agent.say("invalidate A")
        self.assertIn('"active":0', self.runtime())
        start = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(agent.next(), {"op": "exited", "status": 0})
        self.assertLess(time.monotonic() - start, 5)

    def test_missing_framework_check_and_usage(self):
        env = dict(self.env, CORVANE_WEK_PATH=os.path.join(self.home.name, "missing.so"))
        agent = Agent(self, env)
        answer = agent.say("acquire A size=320x240")
        self.assertEqual(answer, {"op": "acquire", "id": "A", "ok": False,
                                  "domain": "app.corvane.ui.wallpaper-extension", "code": 1})
        self.assertTrue(agent.logged("CorvaneWallpaperExtension initialized frameworkLoaded=false"))
        self.assertIn('"active":0', self.runtime())
        agent.stop()

        extension = program("CorvaneWallpaperExtension")
        check = subprocess.run([extension, "--check"], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertEqual(subprocess.run([extension], env=self.env, capture_output=True, timeout=30).returncode, 2)
        bad = subprocess.run([extension, "--check"], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(bad.returncode, 1)
        self.assertIn("does not load", bad.stderr)

    def test_a_bad_frame_or_a_gone_agent_ends_the_extension(self):
        for payload in (b"\x00\x00\x00\x05hello", b"\x04\x00\x00\x01", b""):
            ours, theirs = socket.socketpair()
            proc = subprocess.Popen([program("CorvaneWallpaperExtension"), "--xpc-fd", "0"], stdin=theirs,
                                    env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            theirs.close()
            self.addCleanup(lambda p=proc: p.poll() is None and (p.kill(), p.wait()))
            if payload:
                ours.sendall(payload)
            else:
                ours.close()  # the agent is gone
            self.assertEqual(proc.wait(10), 0)
            log = proc.stderr.read()
            self.assertEqual(log.count("XPC connection closed"), 1 if payload else 0, log)
            if payload:
                ours.close()

    def test_lock_screen_mode_on_the_screen_saver(self):
        self.write_config(defaultVideo=self.stage("blue.mp4"), pauseWhenUnlocked=False)
        choice = {"Content": {"Choices": [{"Configuration": b"", "Files": [],
                                           "Provider": "app.corvane.ui.wallpaper-extension"}],
                              "EncodedOptionValues": "$null", "Shuffle": "$null"}}
        store = os.path.join(self.home.name, "Index.plist")
        with open(store, "wb") as f:
            plistlib.dump({"SystemDefault": {"Idle": choice}, "AllSpacesAndDisplays": {}}, f)
        subprocess.run(["xset", "s", "noblank"], env=self.env, check=True, timeout=10)
        proc = subprocess.Popen([program("corvane-wallpaper-agent"), "--lock-screen", "--store", store],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        log = []
        threading.Thread(target=lambda: [log.append(line) for line in proc.stderr], daemon=True).start()

        def stop():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.addCleanup(stop)
        wait_for(lambda: os.path.exists(os.path.join(self.docs, "runtime.json")), "the extension's start")
        subprocess.run(["xset", "s", "activate"], env=self.env, check=True, timeout=10)
        wait_for(lambda: '"active":1' in self.runtime(), "one context per screen")
        for x, y in ((5, 5), (160, 120), (314, 234)):
            wait_for(lambda: self.pixel(x, y)[2] > 150, f"the video at {x},{y}")
        subprocess.run(["xset", "s", "reset"], env=self.env, check=True, timeout=10)
        wait_for(lambda: '"active":0' in self.runtime(), "the contexts given up")
        extension_pid = json.loads(self.runtime())["pid"]
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)
        self.assertFalse(os.path.exists(f"/proc/{extension_pid}") and
                         open(f"/proc/{extension_pid}/stat").read().split()[2] != "Z")


if __name__ == "__main__":
    unittest.main()
