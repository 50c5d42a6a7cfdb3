"""End-to-end tests of `apply_url` and the download requests through kestarad-sim: real downloads
from nginx and scripted servers through the web service's resolve contract, applied to the fake
renderers, with retries in virtual time."""
import hashlib
import json
import os
import re
import shutil
import tempfile
import threading
import time
import unittest
import urllib.parse

import peers
from simlib import Sim, TIMEOUT
from transfer_test import MIB, answer, free_bytes, job_id, resolve_route

SIZE = 1_500_000
CACHE = os.path.join(".cache", "kestara", "media")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def events_of(line):
    value = json.loads(line)
    return value["params"] if value.get("method") == "event" else {}


class Gate:
    """Holds media routes open until released; counts the transfers open at once and logs when
    each began and when its client hung up."""

    def __init__(self):
        self.lock = threading.Lock()
        self.released = threading.Event()
        self.holding = threading.Event()  # a route has sent half and waits
        self.open = 0
        self.most = 0
        self.log = []  # ("start" | "end", monotonic time)

    def route(self, body, first_only=False):
        """Sends the head and half the body, waits for the release, sends the rest. With
        `first_only`, later requests are answered at once."""
        state = {"seen": 0}

        def serve(conn, head, server):
            with self.lock:
                state["seen"] += 1
                held = not first_only or state["seen"] == 1
                self.open += 1
                self.most = max(self.most, self.open)
                self.log.append(("start", time.monotonic()))
            half = len(body) // 2
            try:
                conn.sendall(peers.response(body)[:-half] if held else peers.response(body))
                if held:
                    self.holding.set()
                    self.released.wait(TIMEOUT)
                    conn.sendall(body[-half:])
                while conn.recv(4096):
                    pass
            finally:
                with self.lock:
                    self.open -= 1
                    self.log.append(("end", time.monotonic()))
        return serve

    def release(self):
        self.released.set()


class DownloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.www = tempfile.mkdtemp(prefix="kestara-www-")
        cls.media = os.urandom(SIZE)
        cls.picture = os.urandom(20_000)
        cls.small = {}
        for name, data in [("media.mp4", cls.media), ("img.jpg", cls.picture)] + [
                ("%s.mp4" % n, os.urandom(300 * 1024)) for n in "abcd"]:
            with open(os.path.join(cls.www, name), "wb") as f:
                f.write(data)
            cls.small[name] = data
        cls.tls_dir = tempfile.mkdtemp(prefix="kestara-tls-")
        cls.cert = peers.make_certificate(cls.tls_dir)
        cls.nginx = peers.Nginx(cls.www)
        cls.slow = peers.Nginx(cls.www, limit_rate="1m")
        cls.tls = peers.Nginx(cls.www, tls=cls.cert)
        cls.gate = Gate()
        cls.held = os.urandom(200_000)

        def endless(conn, head, server):
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunk = b"%x\r\n%s\r\n" % (65536, b"e" * 65536)
            while not server.stopping.is_set():
                conn.sendall(chunk)

        def flood(conn, head, server):
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            for i in range(4000):
                conn.sendall(b"X-Flood-%d: %s\r\n" % (i, b"y" * 40))

        routes = {
            "/v1/media/dl": resolve_route,
            "/no-url": answer({"link": "x"}),
            "/ftp": answer({"url": "ftp://example.invalid/a.mp4"}),
            "/huge": peers.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n"),
            "/endless": endless,
            "/flood": flood,
        }
        for n in range(1, 4):
            routes["/held%d.mp4" % n] = cls.gate.route(cls.held)
        routes["/stalled.mp4"] = cls.gate.route(cls.held, first_only=True)
        cls.service = peers.ScriptedServer(routes)

    @classmethod
    def tearDownClass(cls):
        for server in (cls.nginx, cls.slow, cls.tls, cls.service):
            server.stop()
        for d in (cls.www, cls.tls_dir):
            shutil.rmtree(d, ignore_errors=True)

    def setUp(self):
        self.gate.__init__()

    def start(self, screens="1", env=None):
        sim = Sim(args=["--screens", screens], env={"CURL_CA_BUNDLE": self.cert[0], **(env or {})})
        self.addCleanup(sim.stop)
        sim.start()
        self.watch = sim.wait_serving()  # follows the events
        self.poll = sim.client()  # asks for the queue
        self.addCleanup(self.watch.close)
        self.addCleanup(self.poll.close)
        self.sim = sim
        self.ids = 100
        return sim

    def dl(self, media_url):
        return self.service.url("/v1/media/dl?src=" + urllib.parse.quote(media_url, safe=""))

    def cache_path(self, name=""):
        return os.path.join(self.sim.home, CACHE, name)

    def apply_url(self, url, kind="Video", **params):
        self.ids += 1
        return self.poll.reply(self.ids, "apply_url", {"url": url, "kind": kind, **params})

    def request(self, method, params=None):
        self.ids += 1
        return self.poll.reply(self.ids, method, params)

    def job(self, url):
        jobs = self.request("download_queue")["result"]["downloads"]
        return next((j for j in jobs if j["id"] == job_id(url)), None)

    def until_job(self, url, test, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            job = self.job(url)
            if job and test(job):
                return job
            self.assertLess(time.monotonic(), deadline, "%s: %s" % (what, job))
            time.sleep(0.02)

    def until_status(self, url, status):
        return self.until_job(url, lambda j: j["status"] == status, status)

    def watched(self, until):
        """Events of the watching client, up to and including the first for which `until`
        holds."""
        seen = []
        while True:
            event = events_of(self.watch.line())
            seen.append(event)
            if until(event):
                return seen

    def quiet_events(self):
        """The events broadcast until now, closed by a marker."""
        self.sim.control("events 1 marker")
        return self.watched(lambda e: e.get("Error", {}).get("message") == "marker 1")[:-1]

    def shown(self):
        return {w["screen"]: w["path"] for w in map(json.loads, self.sim.control("shown"))}

    def test_apply_url_downloads_applies_and_then_serves_the_cache(self):
        self.start("1,2,3")
        url = self.dl(self.slow.url("/media.mp4"))
        reply = self.apply_url(url, screens=["2", "3"], label="Sea at dusk")
        self.assertEqual(reply["result"], {"id": job_id(url), "status": "pending"})
        path = self.cache_path(job_id(url) + ".mp4")
        seen = self.watched(lambda e: e.get("DownloadsChanged", {}).get("entries", [{}])[0].get(
            "status") == "done")
        entries = [e["DownloadsChanged"]["entries"][0] for e in seen if "DownloadsChanged" in e]
        # The submit's publication may already see the job taken, before its size is known.
        progress = [e for e in entries if e["status"] == "downloading" and e["downloaded_bytes"]]
        growing = [e["downloaded_bytes"] for e in progress]
        self.assertGreaterEqual(len(growing), 2, entries)
        self.assertEqual(growing, sorted(growing))
        self.assertEqual({e["total_bytes"] for e in progress}, {SIZE})
        self.assertIn({"WallpaperApplied": {"item": {"path": path, "kind": "Video"}}}, seen)
        self.assertEqual(self.shown(), {"2": path, "3": path})
        state = self.request("get_state")["result"]
        self.assertEqual(sorted(state["per_screen"]), ["2", "3"])
        self.assertEqual(state["downloads"][0]["status"], "done")
        with open(path, "rb") as f:
            self.assertEqual(sha(f.read()), sha(self.media))
        with open(os.path.join(self.sim.data_dir, "panel_ui.json")) as f:
            self.assertIn([path, "Sea at dusk"], json.load(f)["titles"])

        # Again: from the cache at once, no request, applied again, the file's time untouched.
        requests = (len(self.service.heads), len(self.slow.log_lines()))
        mtime = os.stat(path).st_mtime_ns
        self.assertEqual(self.apply_url(url, screens=["1"])["result"]["status"], "done")
        self.assertIn({"WallpaperApplied": {"item": {"path": path, "kind": "Video"}}},
                      self.quiet_events())
        self.assertEqual(self.shown()["1"], path)
        self.assertEqual(os.stat(path).st_mtime_ns, mtime)
        self.assertEqual((len(self.service.heads), len(self.slow.log_lines())), requests)
        self.assertEqual(self.apply_url(url, apply=False)["result"]["status"], "done")
        self.assertFalse([e for e in self.quiet_events() if "WallpaperApplied" in e])

        # The file gone: fetched again.
        os.unlink(path)
        self.assertEqual(self.apply_url(url, apply=False)["result"]["status"], "pending")
        self.until_status(url, "done")
        self.assertEqual(len(self.slow.log_lines()), requests[1] + 1)

        # A picture reaches the still renderer.
        picture = self.dl(self.nginx.url("/img.jpg"))
        self.apply_url(picture, kind="Image", screens=["1"])
        self.until_status(picture, "done")
        self.quiet_events()
        self.assertEqual(self.shown()["1"], self.cache_path(job_id(picture) + ".jpg"))

    def test_resume_after_the_server_was_killed(self):
        self.start()
        server = peers.Nginx(self.www, limit_rate="500k")
        self.addCleanup(server.stop)
        url = self.dl(server.url("/media.mp4"))
        self.apply_url(url)
        self.until_job(url, lambda j: j["downloaded_bytes"] > 0, "progress")
        server.kill()
        job = self.until_status(url, "pending")
        self.assertEqual(job["attempts"], 1)
        partial = self.cache_path(".part-" + job_id(url))
        offset = os.path.getsize(partial)
        self.assertGreater(offset, 0)
        server.start()
        self.sim.control("advance 1000")
        self.until_status(url, "done")
        self.assertIn('GET /media.mp4 HTTP/1.1 "bytes=%d-" 206' % offset, server.log_lines())
        with open(self.cache_path(job_id(url) + ".mp4"), "rb") as f:
            self.assertEqual(sha(f.read()), sha(self.media))

        # A complete leftover partial: 416, then Done on the first attempt.
        url = self.dl(self.nginx.url("/media.mp4"))
        with open(self.cache_path(".part-" + job_id(url)), "wb") as f:
            f.write(self.media)
        self.apply_url(url, apply=False)
        self.assertEqual(self.until_status(url, "done")["attempts"], 1)
        self.assertIn('GET /media.mp4 HTTP/1.1 "bytes=%d-" 416' % SIZE, self.nginx.log_lines())
        with open(self.cache_path(job_id(url) + ".mp4"), "rb") as f:
            self.assertEqual(sha(f.read()), sha(self.media))

    def test_cancel_mid_transfer(self):
        sim = self.start()
        url = self.dl(self.slow.url("/media.mp4"))
        self.apply_url(url)
        self.until_job(url, lambda j: j["downloaded_bytes"] > 0, "progress")
        reply = self.request("download_cancel", {"id": job_id(url)})
        self.assertEqual(reply["result"], {"cancelled": True, "id": job_id(url)})
        self.assertEqual(self.job(url)["status"], "cancelled")
        partial = self.cache_path(".part-" + job_id(url))
        deadline = time.monotonic() + TIMEOUT
        while os.path.exists(partial):
            self.assertLess(time.monotonic(), deadline, "the partial stays")
            time.sleep(0.02)
        self.assertNotIn("failed", sim.stderr())
        self.assertEqual(self.shown(), {})
        self.assertEqual(self.request("download_cancel", {"id": "nope"})["result"],
                         {"cancelled": False, "id": "nope"})
        # Queued again by download_now.
        self.assertEqual(self.request("download_now", {"id": job_id(url)})["result"],
                         {"id": job_id(url), "queued": True})
        self.until_status(url, "done")

    def test_cancel_during_a_stalled_read_then_again_never_overlaps(self):
        self.start()
        url = self.dl(self.service.url("/stalled.mp4"))
        self.apply_url(url, apply=False)
        self.assertTrue(self.gate.holding.wait(TIMEOUT))
        time.sleep(0.2)  # the worker has read the first half and waits in the next read
        self.request("download_cancel", {"id": job_id(url)})
        self.assertEqual(self.apply_url(url, apply=False)["result"]["status"], "pending")
        time.sleep(0.5)
        self.gate.release()
        self.until_status(url, "done")
        deadline = time.monotonic() + TIMEOUT
        while len(self.gate.log) < 4 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual([kind for kind, _ in sorted(self.gate.log, key=lambda e: e[1])],
                         ["start", "end", "start", "end"])
        with open(self.cache_path(job_id(url) + ".mp4"), "rb") as f:
            self.assertEqual(f.read(), self.held)

    def test_retries_wait_on_virtual_time_then_fail(self):
        closed = "http://127.0.0.1:%d/v1/media/dl" % peers.free_port()
        refused = "resolve: network error: Connection refused"
        for attempts, waits in [(None, [1000, 2000, 4000, 8000]), ("2", [1000])]:
            with self.subTest(attempts=attempts):
                self.start(env={"KESTARA_DOWNLOAD_ATTEMPTS": attempts} if attempts else None)
                self.apply_url(closed)
                self.until_job(closed, lambda j: j["attempts"] == 1 and j["status"] == "pending",
                               "first failure")
                for n, wait in enumerate(waits, start=2):
                    self.sim.control("advance %d" % (wait - 1))
                    time.sleep(0.3)
                    self.assertEqual(self.job(closed)["attempts"], n - 1)
                    self.sim.control("advance 1")
                    job = self.until_job(closed, lambda j: j["attempts"] == n and
                                         j["status"] != "downloading", "attempt %d" % n)
                self.assertEqual((job["status"], job["error"]), ("failed", refused))
        # A refused resolve fails at once; an answer without a usable url is retried.
        for path, status, error in [
                ("/missing", "failed", "resolve: server answered 404"),
                ("/no-url", "pending", "resolve: resolve answer carried no url"),
                ("/ftp", "pending",
                 "resolve: resolve answered a non-http(s) url: ftp://example.invalid/a.mp4")]:
            with self.subTest(path=path):
                url = self.service.url(path)
                self.apply_url(url)
                job = self.until_job(url, lambda j: j["error"], path)
                self.assertEqual((job["status"], job["error"], job["attempts"]), (status, error, 1))

    def test_cache_limit_evicts_the_oldest_and_spares_the_shown_file(self):
        self.start("1,2", env={"KESTARA_MEDIA_CACHE_MB": "1"})
        os.makedirs(self.cache_path("sub"))
        with open(self.cache_path(".part-ffff"), "wb") as f:
            f.write(b"p" * 2_000_000)
        names = []
        for n, name in enumerate(["a.mp4", "b.mp4", "c.mp4", "d.mp4"]):
            url = self.dl(self.nginx.url("/" + name))
            self.apply_url(url, apply=n == 0)
            self.until_status(url, "done")
            names.append(job_id(url) + ".mp4")
            files = [e for e in os.scandir(self.cache_path()) if e.is_file() and
                     not e.name.startswith(".part-")]
            self.assertLessEqual(sum(e.stat().st_size for e in files), 1 << 20, names)
        # The first is shown: the second is the oldest that may go.
        self.assertEqual(sorted(os.listdir(self.cache_path())),
                         sorted([".part-ffff", "sub", names[0], names[2], names[3]]))

        # A file larger than the limit is fetched and shown all the same; it empties the cache
        # but for the shown file and what is still downloading, which goes on undisturbed.
        with open(self.cache_path("duskline-staged.mp4"), "wb") as f:
            f.write(b"s" * 1000)
        held = self.dl(self.service.url("/held1.mp4"))
        self.apply_url(held, apply=False)
        self.until_job(held, lambda j: j["total_bytes"], "the held download's head")
        big = self.dl(self.nginx.url("/media.mp4"))
        path = self.cache_path(job_id(big) + ".mp4")
        self.apply_url(big, screens=["2"])
        self.assertEqual(self.until_status(big, "done")["error"], None)
        self.quiet_events()
        self.assertEqual(self.shown(), {"1": self.cache_path(names[0]), "2": path})
        with open(path, "rb") as f:
            self.assertEqual(sha(f.read()), sha(self.media))
        self.assertEqual(sorted(os.listdir(self.cache_path())),
                         sorted([".part-ffff", ".part-" + job_id(held), "sub", names[0],
                                 job_id(big) + ".mp4"]))
        self.gate.release()
        self.until_status(held, "done")
        with open(self.cache_path(job_id(held) + ".mp4"), "rb") as f:
            self.assertEqual(f.read(), self.held)

    def test_a_download_must_leave_the_free_margin_on_the_disk(self):
        """A file whose announced size would leave less than the margin free is refused before
        its body is read; files that fit come, and the cache keeps what it had."""
        # Half the free space as the margin, and a sparse file as large as the free space: the
        # refusal and the small download both hold while the disk changes by less than half.
        free = free_bytes(tempfile.gettempdir())
        margin = free // 2 // MIB * MIB
        sparse = os.path.join(self.www, "sparse.mp4")
        with open(sparse, "wb") as f:
            f.truncate(free)
        self.addCleanup(os.unlink, sparse)
        sim = self.start(env={"KESTARA_MEDIA_CACHE_FREE_MARGIN_MB": str(margin // MIB)})
        small = self.dl(self.nginx.url("/a.mp4"))
        self.apply_url(small, apply=False)
        self.until_status(small, "done")
        with open(self.cache_path("duskline-staged.mp4"), "wb") as f:
            f.write(b"s" * 1000)
        before = {e.name: (e.stat().st_size, e.stat().st_mtime_ns)
                  for e in os.scandir(self.cache_path())}

        url = self.dl(self.nginx.url("/sparse.mp4"))
        self.apply_url(url)
        job = self.until_status(url, "failed")
        found = re.fullmatch(r"not enough disk space: the download needs %d more bytes, (\d+) "
                             r"bytes are free and %d must stay free" % (free, margin), job["error"])
        self.assertTrue(found, job["error"])
        self.assertLess(int(found[1]) - free, margin)
        self.assertEqual(job["attempts"], 1)
        self.assertIn("kestarad: download %s failed (Failed): %s" % (job_id(url), job["error"]),
                      sim.stderr())
        self.assertEqual({e.name: (e.stat().st_size, e.stat().st_mtime_ns)
                          for e in os.scandir(self.cache_path())}, before)
        self.assertEqual(self.shown(), {})

    def test_workers_run_jobs_at_once_up_to_their_number(self):
        for concurrency, most in [(None, 2), ("1", 1)]:
            with self.subTest(concurrency=concurrency):
                self.gate.__init__()
                self.start(env={"KESTARA_DOWNLOAD_CONCURRENCY": concurrency} if concurrency else None)
                urls = [self.dl(self.service.url("/held%d.mp4" % n)) for n in range(1, 4)]
                for url in urls:
                    self.apply_url(url, apply=False)
                deadline = time.monotonic() + TIMEOUT
                while self.gate.open < most:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.02)
                time.sleep(0.3)
                self.assertEqual(self.gate.most, most)
                self.gate.release()
                for url in urls:
                    self.until_status(url, "done")
                self.assertEqual(self.gate.most, most)

    def test_a_failed_apply_of_a_download(self):
        self.start()
        self.sim.control("still-failure broken picture")
        url = self.dl(self.nginx.url("/img.jpg"))
        path = self.cache_path(job_id(url) + ".jpg")
        text = "downloaded %s but the apply failed: decode error: broken picture" % path
        self.apply_url(url, kind="Image")
        self.watched(lambda e: e.get("Error") == {"message": text, "recoverable": True})
        self.assertEqual(self.until_status(url, "done")["error"], None)
        self.assertEqual(self.apply_url(url, kind="Image")["error"], text)
        self.sim.control("still-failure off")
        self.assertEqual(self.apply_url(url, kind="Image")["result"]["status"], "done")

    def test_https_media_through_curl(self):
        self.start()
        url = self.dl(self.tls.url("/media.mp4"))
        self.apply_url(url)
        self.until_status(url, "done")
        with open(self.cache_path(job_id(url) + ".mp4"), "rb") as f:
            self.assertEqual(sha(f.read()), sha(self.media))
        self.assertEqual(os.listdir(os.path.join(self.sim.tmp, "run")), [])

    def test_hostile_addresses_and_answers(self):
        # 64 MiB above the margin: an endless body is stopped by the free space it leaves.
        margin = free_bytes(tempfile.gettempdir()) // MIB - 64
        self.start(env={"KESTARA_MEDIA_CACHE_FREE_MARGIN_MB": str(margin)})
        no_room = r"^not enough disk space: %s, \d+ bytes are free and {} must stay free$".format(
            margin * MIB)
        port = self.service.port
        tls_lines = len(self.tls.log_lines())
        unsupported = "resolve: unsupported url scheme (http only today): "
        cases = [
            (self.dl(self.service.url("/endless")),
             re.compile(no_room % r"[1-9]\d* bytes received")),
            (self.dl(self.service.url("/huge")),
             re.compile(no_room % "the download needs 10737418240 more bytes")),
            ("http://127.0.0.1:%d/a b" % port, "resolve: invalid url: http://127.0.0.1:%d/a b" % port),
            ("http://127.0.0.1:%d/a\r\nX-Injected: 1" % port,
             "resolve: invalid url: http://127.0.0.1:%d/a\r\nX-Injected: 1" % port),
            ("-K/etc/passwd", "resolve: invalid url: -K/etc/passwd"),
            ("file:///etc/passwd", unsupported + "file:///etc/passwd"),
            ("ftp://127.0.0.1/a.mp4", unsupported + "ftp://127.0.0.1/a.mp4"),
            (self.dl(self.tls.url("/media[1-2].mp4")), "server answered 404"),
            (self.dl(self.service.url("/flood")), "protocol error: response head too large"),
        ]
        for url, error in cases:
            with self.subTest(url=url):
                self.apply_url(url, apply=False)
                job = self.until_job(url, lambda j: j["error"], "an error")
                if isinstance(error, str):
                    self.assertEqual(job["error"], error)
                else:
                    self.assertRegex(job["error"], error)
                    self.assertEqual(job["status"], "failed")
                self.assertFalse(os.path.exists(self.cache_path(".part-" + job_id(url))))
                self.assertTrue(self.request("get_state")["ok"])
        self.assertFalse([h for h in self.service.heads if "X-Injected" in h or "/a " in h])
        self.assertEqual(self.tls.log_lines()[tls_lines:], ['GET /media[1-2].mp4 HTTP/1.1 "-" 404'])
        self.assertEqual(os.listdir(os.path.join(self.sim.tmp, "run")), [])


if __name__ == "__main__":
    unittest.main()
