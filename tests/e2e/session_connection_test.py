"""End-to-end test of the engine's client connections through kestarad-sim: replies, silence,
ordering, the unterminated-tail limit, event lines to idle clients and the peer-user check."""
import json
import os
import subprocess
import unittest

from simlib import TIMEOUT, Sim, error_event, event_line, wait_subscribed

MAX_TAIL = 1_048_576
UNRECOGNIZED_7 = b'{"id":7,"ok":false,"error":"unrecognized request frame"}'


def pairs_in_order(pairs):
    """An object hook that keeps the members' order, so key order can be checked."""
    return pairs


def objects(value):
    """Every object of a value decoded with `pairs_in_order`, outer before inner."""
    if isinstance(value, list) and all(isinstance(p, tuple) and len(p) == 2 for p in value) and value:
        yield value
        for _, v in value:
            yield from objects(v)
    elif isinstance(value, list):
        for v in value:
            yield from objects(v)


class ConnectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Sim().start()
        cls.sim.wait_serving().close()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def client(self):
        client = self.sim.client()
        self.addCleanup(client.close)
        return client

    def test_get_state_keys_are_sorted(self):
        c = self.client()
        c.request(1, "get_state")
        line = c.line()
        self.assertTrue(line.startswith(b'{"id":1,"ok":true,"result":{'), line[:80])
        result = json.loads(line, object_pairs_hook=pairs_in_order)[2][1]
        keys = [k for k, _ in result]
        for key in ("config", "playback", "scenes"):
            self.assertIn(key, keys)
        checked = 0
        for obj in objects(result):
            names = [k.encode() for k, _ in obj]
            self.assertEqual(names, sorted(names))
            checked += 1
        self.assertGreater(checked, 10)

    def test_unusable_requests_with_an_id_are_unrecognized(self):
        c = self.client()
        c.send(b'{"id":7,"method":"get_stat"}\n')
        self.assertEqual(c.line(), UNRECOGNIZED_7)
        c.send(b'{"id":7,"method":"set_speed","params":{"rate":"fast"}}\n')
        self.assertEqual(c.line(), UNRECOGNIZED_7)

    def test_frames_without_a_usable_id_get_silence(self):
        c = self.client()
        c.send(b'{"id":-1,"method":"next"}\n'
               b'{"id":1.5,"method":"next"}\n'
               b'{"id":"7","method":"next"}\n'
               b'{"method":"next"}\n'
               b'[1,2]\n42\nnot json at all\n\n')
        # The first line back answers the frame after them: the others got nothing, and the
        # connection stayed open.
        c.request(99, "list_scenes")
        self.assertTrue(c.line().startswith(b'{"id":99,"ok":true,"result":{"scenes":['))

    def test_two_requests_in_one_write_then_their_events(self):
        watcher = self.client()
        c = self.client()
        wait_subscribed(self.sim, [watcher, c])
        c.send(b'{"id":1,"method":"set_ui_language","params":{"lang":"fr"}}\n'
               b'{"id":2,"method":"set_ui_language","params":{"lang":"de"}}\n')
        state_changed = event_line("StateChanged", "Active")
        # Both replies, in order, before the events that their handling broadcast.
        self.assertEqual(c.line(), b'{"id":1,"ok":true,"result":{"lang":"fr"}}')
        self.assertEqual(c.line(), b'{"id":2,"ok":true,"result":{"lang":"de"}}')
        self.assertEqual([c.line(), c.line()], [state_changed, state_changed])
        self.assertEqual([watcher.line(), watcher.line()], [state_changed, state_changed])

    def test_request_split_over_writes(self):
        c = self.client()
        for part in (b'{"id":5,', b'"method":"get_st', b'ate"', b'}\r', b'\n'):
            c.send(part)
        self.assertTrue(c.line().startswith(b'{"id":5,"ok":true,'))

    def test_unterminated_tail_limit(self):
        at_limit = self.client()
        at_limit.send(b"x" * MAX_TAIL)
        at_limit.send(b'\n{"id":8,"method":"get_state"}\n')
        self.assertTrue(at_limit.line().startswith(b'{"id":8,"ok":true,'))

        over = self.client()
        request = b'{"id":9,"method":"get_state"}'
        over.send(request + b" " * (MAX_TAIL + 1 - len(request)))
        # The connection ends, and the pending line is never handled.
        self.assertEqual(over.ended(), b"")

    def test_idle_client_receives_event_lines(self):
        idle = self.client()
        wait_subscribed(self.sim, [idle])
        self.sim.control("events 3 quota: \u00e9 \"quoted\"")
        for i in (1, 2, 3):
            self.assertEqual(idle.line(), error_event(f'quota: \u00e9 "quoted" {i}'))

    def test_event_that_is_not_utf8_is_left_out(self):
        idle = self.client()
        wait_subscribed(self.sim, [idle])
        self.sim.control(b"events 1 bad \xff")
        self.sim.control("events 1 fine")
        self.assertEqual(idle.line(), error_event("fine 1"))

    def test_client_closing_its_side_reads_end_of_stream(self):
        c = self.client()
        c.request(3, "get_state")
        c.sock.shutdown(1)  # SHUT_WR
        data = c.ended()
        self.assertTrue(data.startswith(b'{"id":3,"ok":true,'))
        self.assertTrue(data.endswith(b"\n"))


# The other user runs the system's Python, which every user can read.
SYSTEM_PYTHON = "/usr/bin/python3"


class SimulatorControlTest(unittest.TestCase):
    def test_screens_calls_and_virtual_time(self):
        sim = Sim().start()
        self.addCleanup(sim.stop)
        client = sim.wait_serving()
        self.addCleanup(client.close)
        self.assertEqual(client.reply(1, "get_state")["result"]["screens"], ["1"])
        sim.control("screens 5 6")
        self.assertEqual(client.reply(2, "get_state")["result"]["screens"], ["5", "6"])
        calls = [json.loads(line) for line in sim.control("calls")]
        self.assertIn({"call": "workspace.screen_ids", "args": []}, calls)
        sim.control("advance 1500")
        with self.assertRaisesRegex(AssertionError, "not a number of milliseconds"):
            sim.control("advance -1")
        with self.assertRaisesRegex(AssertionError, "unknown command"):
            sim.control("warp 9")


@unittest.skipUnless(os.geteuid() == 0 and os.path.exists(SYSTEM_PYTHON),
                     "needs root and the system's Python to connect as another user")
class PeerUserTest(unittest.TestCase):
    def test_peer_of_another_user_is_closed_at_once(self):
        # A world-reachable socket, so that user 65534 can connect at all.
        sim = Sim(umask=0)
        self.addCleanup(sim.stop)
        os.chmod(sim.tmp, 0o755)
        sim.start()
        sim.wait_serving().close()
        connect = ("import socket, sys\n"
                   "s = socket.socket(socket.AF_UNIX)\n"
                   "s.settimeout(%r)\n"
                   "s.connect(sys.argv[1])\n"
                   "sys.stdout.write(repr(s.recv(100)))\n") % TIMEOUT
        done = subprocess.run([SYSTEM_PYTHON, "-c", connect, sim.socket_path], user=65534,
                              capture_output=True, timeout=TIMEOUT, cwd="/")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"b''")  # closed at once, nothing written
        refused = [l for l in sim.stderr().splitlines() if "refused" in l]
        self.assertEqual(len(refused), 1, sim.stderr())
        self.assertRegex(refused[0], r"^kestarad: refused a client of another user \(uid 65534, pid \d+\)$")
        # The engine goes on serving its own user.
        sim.wait_serving().close()


if __name__ == "__main__":
    unittest.main()
