"""End-to-end test that a killed engine never leaves a broken store: kestarad-sim is killed at a
random moment of a burst of mutating requests, again and again over one HOME, and every next start
finds each store it had before, whole. KESTARA_CRASH_SEED repeats a run; the seed is printed.

Each round starts a process, which costs most of a second in the sanitizer build, so this test
makes few rounds; engine/session/tests/killed_mid_save_test.cpp makes a hundred in-process, by
killing forked children of the test. KESTARA_CRASH_ROUNDS asks for more here."""
import json
import os
import random
import shutil
import signal
import sys
import tempfile
import time
import unittest

from simlib import Sim

ROUNDS = int(os.environ.get("KESTARA_CRASH_ROUNDS", 10))
STORES = ("wallpaper.json", "rotation.json", "lockscreen.json", "favorites.json")


def burst(media):
    """Requests that each save one of the stores, in an order that keeps every one of them busy."""
    a, b, c = ({"path": m, "kind": "Video"} for m in media)
    return [
        ("apply", {"item": a, "screens": []}),
        ("set_speed", {"rate": 1.5}),
        ("set_rotation", {"items": [a, b, c], "interval_ms": 3_600_000}),
        ("set_audio", {"on": True}),
        ("toggle_favorite", {"id": a["path"]}),
        ("set_lock_screen", {"version": 1, "per_screen": {"2": b}}),
        ("next", None),
        ("set_gravity", {"screen": "1", "fit": "fit"}),
        ("apply", {"item": b, "screens": ["2"]}),
        ("toggle_favorite", {"id": b["path"]}),
        ("set_lock_screen", {"version": 1, "per_screen": {"1": c, "2": a}}),
        ("previous", None),
        ("set_rotation", {"items": [c, a], "interval_ms": 60_000}),
        ("restart", None),
        ("set_gravity", {"screen": "2", "fit": "center"}),
        ("set_audio", {"on": False}),
    ]


class KilledMidSaveTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestara-crash-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.media = []
        for name in ("a.mp4", "b.mp4", "c.mp4"):
            path = os.path.join(self.tmp, name)
            with open(path, "w") as f:
                f.write("media")
            self.media.append(path)

    def start(self, round_no):
        # A fresh socket path each time: a killed engine's socket file is young, and a start
        # that finds a young socket file backs off before it takes it over.
        sim = Sim(home=self.tmp, socket_path=os.path.join(self.tmp, f"r{round_no}.sock"),
                  control=False, args=["--screens", "1,2"])
        self.addCleanup(sim.stop)
        sim.start()
        return sim, sim.wait_serving()

    def check_stores(self, sim, seen, seed):
        """Every store seen before is there and parses; nothing was reported corrupt."""
        data = os.path.join(self.tmp, ".local", "share", "kestara")
        for name in STORES:
            path = os.path.join(data, name)
            if not os.path.exists(path):
                self.assertNotIn(name, seen, f"{name} lost (seed {seed})")
                continue
            seen.add(name)
            with open(path) as f:
                json.load(f)
        corrupt = [line for line in sim.stderr().splitlines() if "was corrupt" in line]
        self.assertEqual(corrupt, [], f"seed {seed}")

    def test_a_kill_at_any_moment_of_saving_leaves_every_store_whole(self):
        seed = int(os.environ.get("KESTARA_CRASH_SEED", time.time_ns() % 2**32))
        print(f"seed {seed}", file=sys.stderr)
        rng = random.Random(seed)
        requests = burst(self.media)
        frames = b"".join(
            json.dumps({"id": i, "method": m, **({"params": p} if p else {})}).encode() + b"\n"
            for i, (m, p) in enumerate(requests, 1))
        seen = set()
        for round_no in range(ROUNDS):
            sim, client = self.start(round_no)
            self.check_stores(sim, seen, seed)
            # The whole burst at once; the kill lands after a random number of replies, a random
            # fraction of a millisecond later: in the middle of the next requests' saves.
            client.send(frames)
            replies = rng.randrange(len(requests))
            while replies:
                if json.loads(client.line()).get("method") != "event":
                    replies -= 1
            time.sleep(rng.random() / 1000)
            sim.proc.send_signal(signal.SIGKILL)
            sim.wait()
            client.close()
        sim, client = self.start(ROUNDS)
        self.check_stores(sim, seen, seed)
        self.assertEqual(seen, set(STORES))
        client.close()


if __name__ == "__main__":
    unittest.main()
