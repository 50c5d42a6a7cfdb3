"""Staging of the built-in collection from nginx: progress in key order, one request for two
calls at once, curl's own error text for a 404, no part file left behind; and from the app's own
resource folder, found as every other resource of the app is, with no download."""
import json
import os
import socket
import subprocess
import threading
import time
import unittest

import applib


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, root, tmp):
        self.port = free_port()
        self.access_log = os.path.join(tmp, "access.log")
        conf = os.path.join(tmp, "nginx.conf")
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(conf, "w") as f:
            f.write(f"""{user}daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {self.access_log};
  client_body_temp_path {tmp}/body; proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi; uwsgi_temp_path {tmp}/uwsgi; scgi_temp_path {tmp}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    location /files/ {{ limit_rate 1m; }}
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", tmp], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        applib.wait_for(self.serving, "nginx", 10)

    def serving(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def requests(self, path):
        with open(self.access_log) as f:
            return sum(1 for line in f if f"GET {path} " in line)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=applib.TIMEOUT)


class Staging(unittest.TestCase):
    def setUp(self):
        self.app = applib.App(engine=False)
        self.root = os.path.join(self.app.tmp, "www")
        os.makedirs(os.path.join(self.root, "files", "duskline"))
        with open(os.path.join(self.root, "files", "duskline", "a.mp4"), "wb") as f:
            f.write(os.urandom(1_500_000))
        os.chmod(self.app.tmp, 0o755)
        self.nginx = Nginx(self.root, os.path.join(self.app.tmp))
        self.cache = os.path.join(self.app.home, ".cache", "kestara", "media")
        self.app.start_bridge(CORVANE_DUSKLINE_CDN=f"http://127.0.0.1:{self.nginx.port}/files///")
        self.events = self.app.events()

    def tearDown(self):
        self.events.close()
        self.nginx.stop()
        self.app.stop()

    def test_progress_and_one_request_for_two_calls(self):
        answers = []
        calls = [threading.Thread(target=lambda: answers.append(
            self.app.ok("stage_duskline_media", {"relPath": "duskline/a.mp4"}))) for _ in range(2)]
        for t in calls:
            t.start()
        for t in calls:
            t.join(applib.TIMEOUT)
        target = os.path.join(self.cache, "duskline-a.mp4")
        self.assertEqual(answers, [target, target])
        self.assertEqual(os.path.getsize(target), 1_500_000)
        self.assertEqual(self.nginx.requests("/files/duskline/a.mp4"), 1)
        progress = [e["payload"] for e in self.events.drain(0.5) if e["event"] == "duskline-progress"]
        self.assertGreater(len(progress), 2)
        for p in progress:
            self.assertEqual(list(p), ["relPath", "downloadedBytes", "totalBytes"])
        self.assertEqual(progress[-1], {"relPath": "duskline/a.mp4", "downloadedBytes": 1_500_000,
                                        "totalBytes": 1_500_000})
        self.assertEqual([n for n in os.listdir(self.cache) if n.startswith(".part")], [])

    def test_a_404_gives_curls_text_and_leaves_no_part_file(self):
        error = self.app.error("stage_duskline_media", {"relPath": "duskline/missing.mp4"})
        self.assertTrue(error.startswith("download failed: curl: (22) "), error)
        self.assertEqual(os.listdir(self.cache), [])
        self.assertEqual(self.app.error("stage_duskline_media", {"relPath": "duskline/../x"}),
                         "invalid duskline resource path: duskline/../x")


class HeldDownloads(unittest.TestCase):
    """Downloads the server holds unanswered fill every blocking thread the app has; the engine's
    requests still go through at once."""

    def setUp(self):
        self.app = applib.App(engine=False)
        self.addCleanup(self.app.stop)
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.held = []
        self.addCleanup(self.release)
        threading.Thread(target=self.hold, daemon=True).start()
        self.engine = socket.socket(socket.AF_UNIX)
        self.engine.bind(self.app.socket)
        self.engine.listen(1)
        self.addCleanup(self.engine.close)
        self.app.start_bridge(
            CORVANE_DUSKLINE_CDN=f"http://127.0.0.1:{self.server.getsockname()[1]}")

    def hold(self):
        try:
            while True:
                self.held.append(self.server.accept()[0])
        except OSError:
            return

    def release(self):
        self.server.close()
        for conn in self.held:
            conn.close()

    def test_an_engine_request_passes_held_downloads(self):
        for batch in range(2):  # 4 downloads a call: as many as the blocking threads
            self.app.ok("prefetch_duskline_media",
                        {"relPaths": [f"duskline/{batch}-{i}.mp4" for i in range(4)]})
        applib.wait_for(lambda: len(self.held) >= 8, "the downloads to be held", 10)
        self.assertIsNone(self.app.ok("ipc_connect", {"path": self.app.socket}))
        self.assertIsNone(self.app.ok("ipc_send", {"line": '{"id":1}'}))
        self.engine.settimeout(applib.TIMEOUT)
        received = []
        while b'{"id":1}\n' not in received:  # the app's own check of the engine comes first
            conn, _ = self.engine.accept()
            conn.settimeout(applib.TIMEOUT)
            with conn:
                received.append(conn.recv(100))
        self.assertEqual(len(self.held), 8, "no download finished")


class ShippedFiles(unittest.TestCase):
    """A file the app ships is copied from its resource folder: $KESTARA_RESOURCE_DIR, else
    <bin>/../share/kestara. The download base is a closed port, so a download would fail."""

    def stage(self, env_dir):
        app = applib.App(engine=False)
        self.addCleanup(app.stop)
        folders = {"share": os.path.join(app.tmp, "share", "kestara"),
                   "env": os.path.join(app.tmp, "resources")}
        for name, folder in folders.items():
            os.makedirs(os.path.join(folder, "duskline"))
            with open(os.path.join(folder, "duskline", "b.mp4"), "w") as f:
                f.write(f"shipped in {name}")
        env = {"KESTARA_RESOURCE_DIR": folders[env_dir]} if env_dir else {}
        app.start_bridge(CORVANE_DUSKLINE_CDN=f"http://127.0.0.1:{free_port()}", **env)
        target = app.ok("stage_duskline_media", {"relPath": "duskline/b.mp4"})
        self.assertEqual(target, os.path.join(app.home, ".cache", "kestara", "media",
                                              "duskline-b.mp4"))
        with open(target) as f:
            return f.read()

    def test_the_resource_folder_of_the_app_is_the_source(self):
        for env_dir, text in ((None, "shipped in share"), ("env", "shipped in env")):
            with self.subTest(env_dir=env_dir):
                self.assertEqual(self.stage(env_dir), text)


if __name__ == "__main__":
    unittest.main()
