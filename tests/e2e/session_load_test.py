"""End-to-end load and fault test of the engine's connections through kestarad-sim: many idle
clients, a client that never reads while another pauses and resumes, and garbage on the socket."""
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
        state_changed = event_line("StateChanged", "Active")
        requests = {
            "set_ui_language": lambda i: ({"lang": "fr" if i % 2 == 0 else "de"},
                                          {"lang": "fr" if i % 2 == 0 else "de"}),
            "set_shuffle": lambda i: ({"on": i % 2 == 0}, {"shuffle": i % 2 == 0}),
        }
        for method, params_and_result in requests.items():
            with self.subTest(method):
                for i in range(100):
                    params, result = params_and_result(i)
                    reply = active.reply(i + 1, method, params)
                    self.assertEqual(reply, {"id": i + 1, "ok": True, "result": result})
                self.sim.control(f"events 1 {method}")
                for c in idle:
                    self.assertEqual([c.line() for _ in range(100)], [state_changed] * 100)
                    self.assertEqual(c.line(), error_event(f"{method} 1"))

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

    def test_a_client_that_never_reads_holds_nobody_through_a_thousand_pauses(self):
        stuck, reader = self.clients(2)
        wait_subscribed(self.sim, [stuck, reader])
        paused = event_line("StateChanged", {"Paused": {"reasons": ["User"]}})
        active = event_line("StateChanged", "Active")
        # First the stuck client's socket fills up, so that it lags behind all along.
        filler = "x" * 1000
        for _ in range(3):
            self.sim.control(f"events 100 {filler}")
            for i in range(1, 101):
                self.assertEqual(reader.line(), error_event(f"{filler} {i}"))
        # The reader pauses and resumes 1,000 times and gets every reply and every event, in
        # order, while the other client reads nothing.
        events = []
        for i in range(2000):
            method = "pause" if i % 2 == 0 else "resume"
            self.reader_request(reader, i, method, events)
        self.sim.control("events 1 done")
        while (line := reader.line()) != error_event("done 1"):
            events.append(line)
        self.assertEqual(events, [paused, active] * 1000)
        # The stuck client finally reads: whole event lines up to the newest, the oldest lost.
        received = []
        while (line := stuck.line()) != error_event("done 1"):
            if filler.encode() in line:
                json.loads(line)  # a whole line
                continue
            self.assertIn(line, (paused, active))
            received.append(line)
        self.assertLess(len(received), 2000)
        self.assertEqual(received[-1], active)

    def reader_request(self, client, req_id, method, events):
        """Sends one request and reads up to its reply, keeping the events that came before."""
        client.request(req_id, method)
        while True:
            line = client.line()
            value = json.loads(line)
            if value.get("method") != "event":
                self.assertEqual(value["id"], req_id)
                self.assertTrue(value["ok"], value)
                return
            events.append(line)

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
