"""The dev bridge's commands, gate and deep links, driven the way the web UI drives them."""
import json
import os
import stat
import time
import unittest

import applib


class Commands(unittest.TestCase):
    def setUp(self):
        self.app = applib.App()
        self.app.start_bridge("kestara://start")
        self.events = self.app.events()

    def tearDown(self):
        self.events.close()
        self.app.stop()

    def test_refusals(self):
        self.assertEqual(self.app.error("nope"), "command nope not found")
        self.assertEqual(self.app.error("plugin:fs|write_file"), "plugin:fs|write_file not allowed")
        self.assertEqual(self.app.error("ipc_send", {"line": 3}),
                         "invalid args `line` for command `ipc_send`: invalid type: integer `3`, "
                         "expected a string")

    def test_small_commands_answer_as_the_contract_says(self):
        contract = json.load(open(os.path.join(os.environ["KESTARA_SOURCE_DIR"],
                                               "app/bridge/contract.json")))["commands"]
        klass = self.app.ok("install_class")
        self.assertEqual(sorted(klass), sorted(contract["install_class"]["answer"]))
        self.assertEqual(klass["class"], "other")
        self.assertFalse(klass["offer"])
        moved = self.app.ok("move_to_applications", {"overwrite": False})
        self.assertEqual(moved, {"status": "nothingToDo", "destination": "", "warning": None,
                                 "error": None})
        self.assertEqual(self.app.ok("ipc_socket_path"), self.app.socket)
        self.assertEqual(self.app.ok("url_scheme_take_pending"), "kestara://start")
        self.assertIsNone(self.app.ok("url_scheme_take_pending"))
        self.assertIsNone(self.app.ok("ui_log", {"line": "hello from the page"}))
        with open(self.app.ui_log) as f:
            self.assertEqual(f.read(), "hello from the page\n")
        self.assertIsNone(self.app.ok("ui_ready"))
        self.app.wait_stderr("KESTARA_SLO ui_ready_ms ")

    def test_window_and_dialog(self):
        self.assertIsNone(self.app.ok("quit_app"))
        self.assertEqual(self.events.next_named({"kestara://window-hidden"})["payload"], None)
        # The event comes before the window is hidden.
        applib.wait_for(lambda: json.loads(self.app.request(
            "GET", f"/{applib.TOKEN}/__test/window")[2]) == {"visible": False}, "the window hidden")
        self.app.request("POST", f"/{applib.TOKEN}/__test/dialog", {"answer": "/tmp/x.mp4"})
        self.assertEqual(self.app.ok("plugin:dialog|open", {"options": {}}), "/tmp/x.mp4")
        self.assertIsNone(self.app.ok("plugin:dialog|open", {"options": {"multiple": True}}))
        self.app.request("POST", f"/{applib.TOKEN}/__test/emit", {"event": "x", "payload": [1]})
        self.assertEqual(self.events.next_named({"x"}), {"event": "x", "payload": [1]})

    def test_import_and_links(self):
        src = os.path.join(self.app.tmp, "a:b.mp4")
        with open(src, "w") as f:
            f.write("clip")
        imported = self.app.ok("import_to_library", {"src": src})
        self.assertTrue(imported.startswith(os.path.join(self.app.home, ".cache/kestara/media-import/")))
        self.assertTrue(imported.endswith("-a_b.mp4"), imported)
        self.assertEqual(self.app.error("import_to_library", {"src": self.app.tmp}),
                         f"not a file: {self.app.tmp}")
        opened = os.path.join(self.app.tmp, "opened.txt")
        fake = os.path.join(self.app.fake_bin, "xdg-open")
        with open(fake, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {opened}\n')
        os.chmod(fake, 0o755)
        self.assertIsNone(self.app.ok("open_external_url", {"url": "  https://example.org/a?b=1 "}))
        applib.wait_for(lambda: os.path.exists(opened) and open(opened).read(), "xdg-open")
        self.assertEqual(open(opened).read(), "https://example.org/a?b=1\n")
        self.assertEqual(self.app.error("open_external_url", {"url": "http://example.org"}),
                         "only https:// urls are allowed")

    def test_deep_links_from_a_second_instance(self):
        done = self.app.run_second("kestara://next")
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"reopen forwarded: true", done.stderr)
        got = self.events.next_named({"kestara://url", "kestara://window-shown"})
        self.assertEqual(got, {"event": "kestara://url", "payload": "kestara://next"})
        done = self.app.run_second("corvane://view/library?x=1", "kestara://next")
        self.assertEqual(done.returncode, 0)
        names = {"kestara://url", "kestara://window-shown"}
        got = [self.events.next_named(names) for _ in range(3)]
        self.assertEqual(got, [{"event": "kestara://window-shown", "payload": None},
                               {"event": "kestara://url", "payload": "corvane://view/library?x=1"},
                               {"event": "kestara://url", "payload": "kestara://next"}])
        self.assertEqual([e for e in self.events.drain() if e["event"] in names], [])

    def test_gate_messages(self):
        for silent in (b"QUIT\n", b"Reopen\n", b""):
            applib.send_to_gate(self.app.gate, silent)
        applib.send_to_gate(self.app.gate, b"reopen")
        self.assertEqual(self.events.next_named({"kestara://window-shown"})["payload"], None)
        self.assertEqual([e for e in self.events.drain() if e["event"] == "kestara://window-shown"], [])
        printed = self.app.run_second("--install-class")
        self.assertEqual(printed.returncode, 0)
        self.assertTrue(printed.stdout.startswith(b"class=other offer=false dest="), printed.stdout)
        applib.send_to_gate(self.app.gate, b" quit \n")
        self.assertEqual(self.app.proc.wait(timeout=applib.TIMEOUT), 0)
        self.assertFalse(os.path.exists(self.app.gate))


class Start(unittest.TestCase):
    def test_a_gate_left_5_seconds_ago_is_retaken(self):
        app = applib.App()
        try:
            import socket
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(app.gate)
            s.close()
            old = time.time() - 5
            os.utime(app.gate, (old, old))
            app.start_bridge()
            self.assertNotIn("another", app.stderr())
            self.assertTrue(stat.S_ISSOCK(os.stat(app.gate).st_mode))
            applib.send_to_gate(app.gate, b"quit\n")
            self.assertEqual(app.proc.wait(timeout=applib.TIMEOUT), 0)
        finally:
            app.stop()

    def test_without_a_token_the_usage_and_status_2(self):
        app = applib.App(engine=False)
        try:
            done = app.run_second("--dev-bridge", KESTARA_DEV_BRIDGE_TOKEN="short")
            self.assertEqual(done.returncode, 2)
            self.assertIn(b"usage:", done.stderr)
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
