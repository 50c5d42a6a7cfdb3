"""End-to-end tests of the real engine: its command line, the socket claim, the start line, the
signals, the panics of its test hooks, serving with and without an X display, and a download. Each engine gets
a temporary HOME and runtime directory."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import binaries
import peers
import xvfb
from simlib import TIMEOUT, XDG_HOMES, Sim

BIN = binaries.program("kestarad")
USAGE = "usage: kestarad [--socket <path>]"
ALREADY_RUNNING = "kestarad: already running"


class Engine(Sim):
    """One kestarad process with its own HOME and runtime directory."""

    def __init__(self, test, args=None, socket_path=None, env=None):
        super().__init__(socket_path=socket_path, control=False)
        test.addCleanup(self.stop)
        self.args = ["--socket", self.socket_path] if args is None else args
        runtime = os.path.join(self.tmp, "run")
        os.mkdir(runtime, 0o700)
        dropped = XDG_HOMES + ("DISPLAY", "KESTARA_VIDEO_ENGINE", "KESTARA_TEST_PANIC")
        self.env = {k: v for k, v in os.environ.items() if k not in dropped}
        self.env.update(HOME=self.home, XDG_RUNTIME_DIR=runtime)
        # One plugin registry for every engine: in a fresh HOME GStreamer would scan every plugin.
        self.env.update(GST_REGISTRY=os.path.join(tempfile.gettempdir(),
                                                  f"kestara-gst-registry-{os.getuid()}.bin"))
        self.env.update(env or {})
        self.prefix = []  # a command that runs the engine (it must exec it, keeping the pid)

    def start(self):
        argv = ([a.encode() for a in self.prefix] + [BIN.encode()] +
                [a if isinstance(a, bytes) else a.encode() for a in self.args])
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=self.env, cwd=self.tmp,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err)
        return self


def leave_socket_file(path, age=0):
    """A socket file nobody listens on, as a crashed engine leaves it."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()
    if age:
        st = os.stat(path)
        os.utime(path, (st.st_atime - age, st.st_mtime - age))


class CommandLineTest(unittest.TestCase):
    def test_usage_errors_exit_2(self):
        cases = [
            (["--socket"], "kestarad: --socket requires a path"),
            (["-v"], "kestarad: unknown argument: -v"),
            (["--socket", "/tmp/a", "-v"], "kestarad: unknown argument: -v"),
            ([b"-\xff"], "kestarad: unknown argument: -\ufffd"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                engine = Engine(self, args=args).start()
                self.assertEqual(engine.wait(), 2)
                self.assertEqual(engine.stderr().splitlines(), [error, USAGE])

    def test_socket_option_takes_the_next_argument_whatever_it_is(self):
        engine = Engine(self, args=["--socket", "--socket"])
        engine.socket_path = os.path.join(engine.tmp, "--socket")
        engine.start().wait_serving().close()


class SocketClaimTest(unittest.TestCase):
    def test_second_engine_stands_back_and_the_first_serves_on(self):
        first = Engine(self).start()
        first.wait_serving().close()
        second = Engine(self, socket_path=first.socket_path).start()
        self.assertEqual(second.wait(), 0)
        self.assertEqual(second.stderr().splitlines()[-1], ALREADY_RUNNING)
        first.wait_serving().close()

    def test_stale_socket_file_is_taken_over(self):
        engine = Engine(self)
        leave_socket_file(engine.socket_path, age=10)
        engine.start().wait_serving().close()
        self.assertNotIn(ALREADY_RUNNING, engine.stderr())

    def test_a_path_too_long_for_a_socket_fails_and_leaves_the_file(self):
        engine = Engine(self)
        engine.socket_path = os.path.join(engine.tmp, "x" * 120)
        engine.args = ["--socket", engine.socket_path]
        with open(engine.socket_path, "w") as f:
            f.write("someone's file")
        engine.start()
        self.assertEqual(engine.wait(), 1)
        self.assertTrue(os.path.exists(engine.socket_path))
        self.assertTrue(engine.stderr().splitlines()[-1].startswith("kestarad: "))


class StartAndStopTest(unittest.TestCase):
    def test_start_line_names_the_engine_choice(self):
        for value, name in ((" mpv\n", "FallbackOnly"), (None, "Auto")):
            with self.subTest(value=value):
                engine = Engine(self, env={"KESTARA_VIDEO_ENGINE": value} if value else None)
                engine.start().wait_serving().close()
                self.assertIn(f"kestarad: video engine selection {name} (avplayer → mpv fallback)",
                              engine.stderr().splitlines())

    def test_signals_stop_the_engine_and_remove_the_socket(self):
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(name):
                engine = Engine(self).start()
                engine.wait_serving().close()
                engine.proc.send_signal(sig)
                self.assertEqual(engine.wait(), 0)
                self.assertEqual(engine.stderr().splitlines()[-1], f"kestarad: stopping ({name})")
                self.assertFalse(os.path.exists(engine.socket_path))

    def test_a_socket_file_another_listener_took_over_survives_the_stop(self):
        engine = Engine(self).start()
        engine.wait_serving().close()
        os.unlink(engine.socket_path)
        other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(other.close)
        other.bind(engine.socket_path)
        other.listen()
        engine.proc.send_signal(signal.SIGTERM)
        self.assertEqual(engine.wait(), 0)
        self.assertTrue(os.path.exists(engine.socket_path))


class PanicTest(unittest.TestCase):
    PANIC = "kestarad: PANIC on thread '{}' at "

    def test_a_panic_elsewhere_leaves_the_engine_serving(self):
        for where, thread in (("worker", "kestarad-worker"), ("thread", "kestara-test")):
            with self.subTest(where):
                engine = Engine(self, env={"KESTARA_TEST_PANIC": where}).start()
                engine.wait_serving().close()
                deadline = time.monotonic() + TIMEOUT
                while self.PANIC.format(thread) not in engine.stderr():
                    self.assertLess(time.monotonic(), deadline, engine.stderr())
                    time.sleep(0.02)
                engine.wait_serving().close()

    def test_a_panic_of_main_or_kestarad_ends_the_engine_with_101(self):
        for where in ("kestarad", "main"):
            with self.subTest(where):
                engine = Engine(self, env={"KESTARA_TEST_PANIC": where}).start()
                self.assertEqual(engine.wait(), 101)
                self.assertIn(self.PANIC.format(where), engine.stderr())
                self.assertFalse(os.path.exists(engine.socket_path))
                # The panic leaves one report of its own for the crash-report offer.
                reports = os.path.join(engine.home, ".local", "state", "kestara", "crash-reports")
                names = os.listdir(reports)
                self.assertEqual(len(names), 1, names)
                self.assertRegex(names[0], r"^kestarad-\d{4}-\d\d-\d\d-\d{6}\.crash$")
                with open(os.path.join(reports, names[0])) as f:
                    text = f.read()
                self.assertRegex(text, r"^Process: +kestarad \[\d+\]\nVersion: +0\.2\.0\n")
                self.assertIn("\nException Type:  PANIC\nException Codes: thread '%s': " % where, text)
                self.assertIn("\n\nThread 0 Crashed:\n0  ", text)


class DisplayTest(unittest.TestCase):
    def test_serves_without_a_display(self):
        engine = Engine(self).start()
        engine.wait_serving().close()
        self.assertIn("kestarad: no X display (DISPLAY is not set); wallpapers will not be shown",
                      engine.stderr().splitlines())

    def test_serves_when_the_display_cannot_be_reached(self):
        display = ":" + str(next(n for n in range(4711, 4811)
                                 if not os.path.exists(f"/tmp/.X11-unix/X{n}")))
        engine = Engine(self, env={"DISPLAY": display}).start()
        engine.wait_serving().close()
        self.assertIn(f"kestarad: cannot open X display {display}; wallpapers will not be shown",
                      engine.stderr().splitlines())

    def test_serves_under_xvfb(self):
        with xvfb.Xvfb() as server:
            engine = Engine(self, env={"DISPLAY": server.display}).start()
            engine.wait_serving().close()
            self.assertNotIn("wallpapers will not be shown", engine.stderr())
            engine.proc.send_signal(signal.SIGTERM)
            self.assertEqual(engine.wait(), 0)


class DownloadTest(unittest.TestCase):
    def test_apply_url_downloads_into_the_media_cache(self):
        www = tempfile.mkdtemp(prefix="kestara-www-")
        self.addCleanup(shutil.rmtree, www, True)
        with open(os.path.join(www, "clip.mp4"), "wb") as f:
            f.write(b"m" * 100_000)
        server = peers.Nginx(www)
        self.addCleanup(server.stop)
        service = peers.ScriptedServer({"/v1/media/dl": peers.raw(peers.response(
            json.dumps({"url": server.url("/clip.mp4")}).encode()))})
        self.addCleanup(service.stop)
        engine = Engine(self).start()
        client = engine.wait_serving()
        self.addCleanup(client.close)
        reply = client.reply(1, "apply_url", {"url": service.url("/v1/media/dl"), "kind": "Video",
                                              "apply": False})
        job = reply["result"]["id"]
        self.assertEqual(reply["result"]["status"], "pending")
        deadline = time.monotonic() + TIMEOUT
        while client.reply(2, "download_queue")["result"]["downloads"][0]["status"] != "done":
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        with open(os.path.join(engine.home, ".cache", "kestara", "media", job + ".mp4"), "rb") as f:
            self.assertEqual(f.read(), b"m" * 100_000)


if __name__ == "__main__":
    unittest.main()
