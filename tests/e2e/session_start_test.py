"""End-to-end test of the engine's start and stop through kestarad-sim: the socket claim (a live
engine, a stale file, a file of an engine that is starting), corrupt stores, and the signals."""
import os
import re
import signal
import socket
import time
import unittest

from simlib import TIMEOUT, Sim

ALREADY_RUNNING = "kestarad: already running"

# Each store file with the opening of the line its corruption prints.
CORRUPT_LINES = {
    "config.json": "kestarad: config was corrupt, restored defaults",
    "wallpaper.json": "kestarad: wallpaper state was corrupt, starting clean",
    "favorites.json": "kestarad: favorites were corrupt, starting clean",
    "rotation.json": "kestarad: rotation spec was corrupt, starting clean",
    "lockscreen.json": "kestarad: lock-screen spec was corrupt, starting clean",
    "scenes.json": "kestarad: scenes were corrupt, starting clean",
    "scene_config.json": "kestarad: scene rules were corrupt, starting clean",
    "smart_playlists.json": "kestarad: smart playlists were corrupt, starting clean",
    "timer.json": "kestarad: timer state was corrupt, starting without it",
}


def leave_socket_file(path):
    """A socket file that nobody listens on, as a crashed engine leaves it."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


class SocketClaimTest(unittest.TestCase):
    def sim(self, **kwargs):
        sim = Sim(**kwargs)
        self.addCleanup(sim.stop)
        return sim

    def test_second_engine_on_the_same_socket_stands_back(self):
        first = self.sim().start()
        first.wait_serving().close()
        inode = os.stat(first.socket_path).st_ino
        second = self.sim(socket_path=first.socket_path, control=False).start()
        self.assertEqual(second.wait(), 0)
        self.assertEqual(second.stderr().splitlines()[-1], ALREADY_RUNNING)
        # The first engine keeps its socket file and serves on.
        self.assertEqual(os.stat(first.socket_path).st_ino, inode)
        first.wait_serving().close()

    def test_stale_socket_file_is_taken_over(self):
        for make_stale in (self.old_socket_file, self.regular_file):
            with self.subTest(make_stale.__name__):
                sim = self.sim()
                make_stale(sim.socket_path)
                sim.start()
                sim.wait_serving().close()
                self.assertNotIn(ALREADY_RUNNING, sim.stderr())

    @staticmethod
    def old_socket_file(path):
        leave_socket_file(path)
        os.utime(path, (os.stat(path).st_atime - 10, os.stat(path).st_mtime - 10))

    @staticmethod
    def regular_file(path):
        with open(path, "w") as f:
            f.write("not a socket")

    def test_socket_file_younger_than_two_seconds_makes_the_start_back_off(self):
        sim = self.sim()
        leave_socket_file(sim.socket_path)
        inode = os.stat(sim.socket_path).st_ino
        sim.start()
        # Keep the file fresh until the engine has looked at it: a slow start on a loaded machine
        # must not turn "younger than two seconds" into a stale file.
        deadline = time.monotonic() + TIMEOUT
        while sim.proc.poll() is None and time.monotonic() < deadline:
            os.utime(sim.socket_path)
            time.sleep(0.1)
        self.assertEqual(sim.wait(), 0)
        self.assertEqual(sim.stderr().splitlines()[-1], ALREADY_RUNNING)
        self.assertEqual(os.stat(sim.socket_path).st_ino, inode)


class CorruptStoresTest(unittest.TestCase):
    def test_every_corrupt_store_is_reported_and_kept(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        os.makedirs(sim.data_dir)
        for name in CORRUPT_LINES:
            with open(os.path.join(sim.data_dir, name), "w") as f:
                f.write('{"broken": ')
        sim.start()
        sim.wait_serving().close()
        lines = sim.stderr().splitlines()
        for name, opening in CORRUPT_LINES.items():
            with self.subTest(name):
                stem = name[:-len(".json")]
                pattern = (re.escape(opening) + r" \(backup: (" + re.escape(sim.data_dir) + "/" +
                           re.escape(stem) + r"\.corrupt-\d+\.json), parse error: (.+)\)$")
                found = [m for m in map(re.compile(pattern).match, lines) if m]
                self.assertEqual(len(found), 1, "\n".join(lines))
                backup, error = found[0].groups()
                self.assertRegex(error, r" at line 1 column \d+$")
                with open(backup) as f:
                    self.assertEqual(f.read(), '{"broken": ')

    def test_a_value_that_does_not_fit_is_named_by_its_place(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        os.makedirs(sim.data_dir)
        with open(os.path.join(sim.data_dir, "config.json"), "w") as f:
            f.write('{\n  "idle_minutes": 5,\n  "fps_cap": "x"\n}')
        sim.start()
        sim.wait_serving().close()
        self.assertRegex(sim.stderr(), re.escape(CORRUPT_LINES["config.json"]) +
                         r" \(backup: .*, parse error: invalid type: string \"x\", expected u32"
                         r" at line 3 column 14\)\n")


class SignalTest(unittest.TestCase):
    def test_signals_stop_the_engine(self):
        for signum, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(name):
                sim = Sim()
                self.addCleanup(sim.stop)
                sim.start()
                sim.wait_serving().close()
                self.assertEqual(sim.signal(signum), 0)
                self.assertIn(f"kestarad: stopping ({name})", sim.stderr().splitlines())
                self.assertFalse(os.path.exists(sim.socket_path))
                self.assertFalse(os.path.exists(sim.control_path))


if __name__ == "__main__":
    unittest.main()
