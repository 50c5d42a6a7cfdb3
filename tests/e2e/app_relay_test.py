"""The dev bridge's relay between the page and the engine socket: against kestarad-sim (what the
page receives is byte for byte what a direct client receives) and against a scripted server."""
import os
import socket
import threading
import time
import unittest

import applib
import simlib


def relay_text(events, until, timeout=applib.TIMEOUT):
    """The "ipc-data" text received until it ends with `until`."""
    text = ""
    deadline = time.monotonic() + timeout
    while not text.endswith(until):
        event = events.next_named({"ipc-data", "ipc-closed"}, max(0.01, deadline - time.monotonic()))
        assert event["event"] == "ipc-data", event
        text += event["payload"]
    return text


class AgainstTheSimulator(unittest.TestCase):
    def setUp(self):
        self.app = applib.App(engine=False)
        self.sim = simlib.Sim(home=self.app.home, socket_path=self.app.socket).start()
        self.direct = self.sim.wait_serving()
        self.app.start_bridge()
        self.events = self.app.events()

    def tearDown(self):
        self.events.close()
        self.direct.close()
        self.app.stop()
        self.sim.stop()

    def test_replies_and_events_arrive_as_a_direct_client_gets_them(self):
        self.assertIsNone(self.app.ok("ipc_connect", {"path": self.app.ok("ipc_socket_path")}))
        self.app.ok("ipc_send", {"line": '{"id":7,"method":"get_state"}'})
        through_relay = relay_text(self.events, "\n")
        self.direct.request(7, "get_state")
        self.assertEqual(through_relay.encode(), self.direct.line() + b"\n")
        # Events: broadcast until the relay's connection follows the broadcast, then compare.
        deadline = time.monotonic() + applib.TIMEOUT
        while True:
            self.sim.control("events 1 ping")
            got = self.events.drain(0.2)
            if any(e["event"] == "ipc-data" for e in got):
                break
            self.assertLess(time.monotonic(), deadline)
        self.sim.control("events 1 mark")
        relay_text(self.events, simlib.error_event("mark 1").decode() + "\n")
        while self.direct.line() != simlib.error_event("mark 1"):
            pass
        self.sim.control("events 3 café")
        text = relay_text(self.events, simlib.error_event("café 3").decode() + "\n")
        direct = b"".join(self.direct.line() + b"\n" for _ in range(3))
        self.assertEqual(text.encode(), direct)


class ScriptedServer:
    """A Unix server at the engine socket; each accepted connection goes to a queue."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        self.listener.settimeout(applib.TIMEOUT)

    def accept(self):
        conn, _ = self.listener.accept()
        conn.settimeout(applib.TIMEOUT)
        return conn

    def close(self):
        self.listener.close()


class AgainstAScriptedServer(unittest.TestCase):
    def setUp(self):
        self.app = applib.App(engine=False)
        self.server = ScriptedServer(self.app.socket)
        self.app.start_bridge()
        self.events = self.app.events()
        self.conn = self.connect()

    def tearDown(self):
        self.events.close()
        self.conn.close()
        self.server.close()
        self.app.stop()

    def connect(self):
        """The relay's connection: the one that stays open (the app's probes close at once)."""
        self.assertIsNone(self.app.ok("ipc_connect", {"path": self.app.socket}))
        while True:
            conn = self.server.accept()
            time.sleep(0.05)
            conn.setblocking(False)
            try:
                if conn.recv(1, socket.MSG_PEEK) == b"":
                    conn.close()
                    continue
            except BlockingIOError:
                conn.settimeout(applib.TIMEOUT)
                return conn

    def test_split_and_invalid_utf8(self):
        self.conn.sendall(b"caf\xc3")
        self.assertEqual(self.events.next_named({"ipc-data"})["payload"], "caf")
        time.sleep(0.1)
        self.conn.sendall(b"\xa9\n")
        self.assertEqual(self.events.next_named({"ipc-data"})["payload"], "é\n")
        self.conn.sendall(b"\xffA")
        self.assertEqual(self.events.next_named({"ipc-data"})["payload"], "\ufffdA")

    def test_concurrent_large_sends_stay_whole(self):
        lines = ["a" * (1 << 20), "b" * (1 << 20)]
        answers = []
        threads = [threading.Thread(target=lambda l=l: answers.append(
            self.app.invoke("ipc_send", {"line": l}))) for l in lines]
        for t in threads:
            t.start()
        received = b""
        while received.count(b"\n") < 2:
            received += self.conn.recv(1 << 20)
        for t in threads:
            t.join(applib.TIMEOUT)
        self.assertEqual(answers, [{"ok": True, "value": None}] * 2)
        self.assertEqual(sorted(received.split(b"\n")[:2]), [l.encode() for l in lines])

    def test_a_server_close_gives_one_closed_and_later_sends_fail(self):
        self.conn.close()
        self.assertEqual(self.events.next_named({"ipc-closed", "ipc-data"})["event"], "ipc-closed")
        self.assertEqual(self.app.error("ipc_send", {"line": "x"}), "Broken pipe")
        self.assertEqual([e for e in self.events.drain() if e["event"] == "ipc-closed"], [])

    def test_a_reconnect_is_silent_about_the_old_connection(self):
        old = self.conn
        self.conn = self.connect()
        old.close()
        self.conn.sendall(b"new\n")
        got = self.events.next_named({"ipc-data", "ipc-closed"})
        self.assertEqual(got, {"event": "ipc-data", "payload": "new\n"})
        self.assertEqual(self.events.drain(), [])
        self.app.ok("ipc_disconnect")
        self.assertEqual(self.conn.recv(10), b"")  # the app closed its side
        self.assertEqual(self.events.drain(), [])
        self.assertEqual(self.app.error("ipc_send", {"line": "x"}), "ipc: not connected")

    def test_other_paths_are_refused(self):
        other = os.path.join(self.app.tmp, "other.sock")
        self.assertEqual(self.app.error("ipc_connect", {"path": other}),
                         "ipc: only the engine socket can be connected")


if __name__ == "__main__":
    unittest.main()
