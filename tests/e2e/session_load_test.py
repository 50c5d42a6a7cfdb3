"""End-to-end load and fault test of the engine's connections through kestarad-sim: many idle
clients, a client that never reads, and garbage on the socket."""
import json
import random
import unittest

from simlib import Sim, error_event, event_line, wait_subscribed

MAX_TAIL = 1_048_576


class LoadTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim().start()
        self.addCleanup(self.sim.stop)
        self.sim.wait_serving().close()

    def clients(self, n):
        clients = [self.sim.client() for _ in range(n)]
        for c in clients:
            self.addCleanup(c.close)
        return clients

    def test_every_idle_client_sees_every_event(self):
        idle = self.clients(200)
        [active] = self.clients(1)
        wait_subscribed(self.sim, idle + [active])
        for i in range(100):
            lang = "fr" if i % 2 == 0 else "de"
            reply = active.reply(i + 1, "set_ui_language", {"lang": lang})
            self.assertEqual(reply, {"id": i + 1, "ok": True, "result": {"lang": lang}})
        self.sim.control("events 1 done")
        state_changed = event_line("StateChanged", "Active")
        for c in idle:
            self.assertEqual([c.line() for _ in range(100)], [state_changed] * 100)
            self.assertEqual(c.line(), error_event("done 1"))

    def test_client_that_never_reads_slows_nobody_and_later_reads_whole_lines(self):
        stuck, reader = self.clients(2)
        wait_subscribed(self.sim, [stuck, reader])
        text = "x" * 1000  # 2,000 such lines are far more than a socket buffer holds
        for batch in range(20):
            self.sim.control(f"events 100 {text} {batch}")
            # The reader gets every event and its replies while the other client is stuck.
            self.assertEqual([reader.line() for _ in range(100)],
                             [error_event(f"{text} {batch} {i}") for i in range(1, 101)])
            self.assertTrue(reader.reply(batch, "get_state")["ok"])
        self.sim.control("events 1 last")

        # The stuck client finally reads: whole event lines only, in broadcast order, with the
        # oldest lost while it lagged, up to the newest.
        received = []
        while True:
            line = stuck.line()
            if line == error_event("last 1"):
                break
            message = json.loads(line)["params"]["Error"]["message"]
            self.assertEqual(line, error_event(message))
            prefix, batch, number = message.split(" ")
            self.assertEqual(prefix, text)
            received.append((int(batch), int(number)))
        self.assertLess(len(received), 2000)
        self.assertEqual(received, sorted(set(received)))
        self.assertEqual(received[-1], (19, 100))

    def test_garbage_keeps_the_engine_up(self):
        rng = random.Random(20240607)
        garbage = {
            "random bytes": rng.randbytes(300_000),
            "non-UTF-8 lines": b"\xff\xfe\xfd\n\xc3\x28{\"id\":1}\n{\"id\":\"\xe2\x82\"}\n" * 1000,
            "NUL bytes": b"\x00" * 5000 + b"\n" + b'{"id":2,"method":"get_state"}\x00\n',
            "a megabyte of [": b"[" * MAX_TAIL + b"\n",
            "a megabyte and one of [": b"[" * (MAX_TAIL + 1),
        }
        for name, data in garbage.items():
            with self.subTest(name):
                c = self.sim.client()
                try:
                    c.send(data)
                    c.sock.shutdown(1)  # SHUT_WR: the engine reads to the end, then closes
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the engine ended the connection first (tail limit)
                c.ended()
                c.close()
                self.assertIsNone(self.sim.proc.poll())
                self.sim.wait_serving().close()


if __name__ == "__main__":
    unittest.main()
