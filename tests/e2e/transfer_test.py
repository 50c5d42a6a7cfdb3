"""End-to-end tests of one download attempt (`http-probe --transfer`): resolve through the web
service's "/v1/media/dl" contract, fetch from nginx with resume, size checks, the free margin on
the disk, the cache limit, eviction and cancel, over plain HTTP and through curl."""
import hashlib
import json
import os
import re
import shutil
import tempfile
import unittest
import urllib.parse

import binaries
import peers
from http_probe_test import Env, run_probe

SIZE = 1_500_000
MIB = 1 << 20


def job_id(url):
    h = 0xcbf29ce484222325
    for b in url.encode():
        h = ((h ^ b) * 0x100000001b3) % 2 ** 64
    return "%016x" % h


def free_bytes(path):
    """What an unprivileged writer may still use on the file system of `path`."""
    fs = os.statvfs(path)
    return fs.f_bavail * fs.f_frsize


def resolve_route(conn, head, server):
    """The web service's resolve contract: {"url": <src>}."""
    target = head.split(" ")[1]
    src = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)["src"][0]
    conn.sendall(peers.response(json.dumps({"url": src}).encode()))


def answer(value):
    return peers.raw(peers.response(json.dumps(value).encode()))


class TransferTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = Env()
        cls.www = tempfile.mkdtemp(prefix="kestara-www-")
        cls.media = os.urandom(SIZE)
        with open(os.path.join(cls.www, "media.mp4"), "wb") as f:
            f.write(cls.media)
        cls.tls_dir = tempfile.mkdtemp(prefix="kestara-tls-")
        cls.cert = peers.make_certificate(cls.tls_dir)
        cls.nginx = peers.Nginx(cls.www)
        cls.slow = peers.Nginx(cls.www, limit_rate="1m")
        cls.tls = peers.Nginx(cls.www, tls=cls.cert)

        def ignores_range(conn, head, server):
            conn.sendall(peers.response(b"0123456789"))

        def wrong_total(conn, head, server):
            conn.sendall(peers.response(b"56789", "206 Partial Content", ["Content-Range: bytes 5-9/20"]))

        def endless(conn, head, server):
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunk = b"%x\r\n%s\r\n" % (65536, b"e" * 65536)
            while not server.stopping.is_set():
                conn.sendall(chunk)

        cls.service = peers.ScriptedServer({
            "/v1/media/dl": resolve_route,
            "/no-url": answer({"link": "x"}),
            "/not-object": answer(["http://x/"]),
            "/ftp": answer({"url": "ftp://example.invalid/a.mp4"}),
            "/spaced": answer({"url": "http://127.0.0.1:1/a b.mp4"}),
            "/ignores-range": ignores_range,
            "/wrong-total": wrong_total,
            "/endless": endless,
        })

    @classmethod
    def tearDownClass(cls):
        for server in (cls.nginx, cls.slow, cls.tls, cls.service):
            server.stop()
        leftovers = [n for n in os.listdir(cls.env.runtime) if n.endswith(".hdr")]
        for d in (cls.env.runtime, cls.www, cls.tls_dir):
            shutil.rmtree(d, ignore_errors=True)
        assert not leftovers, leftovers

    def setUp(self):
        self.cache = tempfile.mkdtemp(prefix="kestara-cache-")
        self.addCleanup(shutil.rmtree, self.cache, True)

    def dl(self, media_url):
        return self.service.url("/v1/media/dl?src=" + urllib.parse.quote(media_url, safe=""))

    def transfer(self, url, *args, extra=None):
        return run_probe(self.env, "--transfer", self.cache, *args, url,
                         extra={"CURL_CA_BUNDLE": self.cert[0], **(extra or {})})

    def cached(self, url, ext=".mp4"):
        with open(os.path.join(self.cache, job_id(url) + ext), "rb") as f:
            return f.read()

    def test_resolve_then_fetch_with_progress(self):
        url = self.dl(self.slow.url("/media.mp4"))
        lines = self.transfer(url)
        self.assertEqual(lines[0], "progress 0 %d" % SIZE)
        growing = [int(l.split()[1]) for l in lines[1:-1]]
        self.assertGreaterEqual(len(growing), 2, lines)
        self.assertEqual(growing, sorted(growing))
        self.assertTrue(all(l.endswith(" %d" % SIZE) for l in lines[:-1]))
        self.assertEqual(lines[-1], "finished %d evicted" % SIZE)
        self.assertEqual(hashlib.sha256(self.cached(url)).digest(), hashlib.sha256(self.media).digest())
        self.assertEqual(os.listdir(self.cache), [job_id(url) + ".mp4"])

    def test_resume_and_its_fallbacks(self):
        url = self.dl(self.nginx.url("/media.mp4"))
        partial = os.path.join(self.cache, ".part-" + job_id(url))
        cases = [("a third", self.media[:SIZE // 3], '"bytes=%d-" 206' % (SIZE // 3)),
                 ("complete", self.media, '"bytes=%d-" 416' % SIZE),
                 ("too long", self.media + b"extra", '"bytes=%d-" 416' % (SIZE + 5))]
        for name, leftover, logged in cases:
            with self.subTest(name):
                with open(partial, "wb") as f:
                    f.write(leftover)
                self.assertEqual(self.transfer(url)[-1], "finished %d evicted" % SIZE)
                self.assertEqual(self.cached(url), self.media)
                self.assertFalse(os.path.exists(partial))
                self.assertIn("GET /media.mp4 HTTP/1.1 %s" % logged, self.nginx.log_lines())
                os.unlink(os.path.join(self.cache, job_id(url) + ".mp4"))

    def test_server_ignoring_range_restarts_from_zero(self):
        url = self.service.url("/v1/media/dl?src=" + urllib.parse.quote(self.service.url("/ignores-range")))
        with open(os.path.join(self.cache, ".part-" + job_id(url)), "wb") as f:
            f.write(b"01234")
        self.service.heads.clear()
        self.assertEqual(self.transfer(url)[-1], "finished 10 evicted")
        self.assertEqual(self.cached(url), b"0123456789")
        ranges = [h for h in self.service.heads if h.startswith("GET /ignores-range")]
        self.assertEqual(len(ranges), 2)
        self.assertIn("Range: bytes=5-", ranges[0])
        self.assertNotIn("Range", ranges[1])

    def test_failures(self):
        closed = peers.free_port()
        partial_src = self.service.url("/wrong-total")
        cases = [
            (self.service.url("/missing"), [], "failed permanent resolve: server answered 404"),
            (self.service.url("/no-url"), [], "failed retryable resolve: resolve answer carried no url"),
            (self.service.url("/not-object"), [], "failed retryable resolve: resolve answer carried no url"),
            (self.service.url("/ftp"), [],
             "failed retryable resolve: resolve answered a non-http(s) url: ftp://example.invalid/a.mp4"),
            (self.service.url("/spaced"), [], "failed permanent invalid url: http://127.0.0.1:1/a b.mp4"),
            ("http://127.0.0.1:%d/v1/media/dl" % closed, [],
             "failed retryable resolve: network error: Connection refused"),
            ("file:///etc/passwd", [],
             "failed permanent resolve: unsupported url scheme (http only today): file:///etc/passwd"),
            (self.dl(self.nginx.url("/missing.mp4")), [], "failed permanent server answered 404"),
            # No room for the announced size beside the margin; a body of unannounced size stops
            # once what came leaves less than the margin free (the space free now: at its first
            # check, or before the body when others took space meanwhile).
            (self.dl(self.nginx.url("/media.mp4")), ["--free-margin", str(2 ** 64 - 1)],
             re.compile(r"failed permanent not enough disk space: the download needs %d more "
                        r"bytes, \d+ bytes are free and %d must stay free$" % (SIZE, 2 ** 64 - 1))),
            (self.dl(self.service.url("/endless")), ["--free-margin", str(free_bytes(self.cache))],
             re.compile(r"failed permanent not enough disk space: \d+ bytes received, \d+ bytes "
                        r"are free and \d+ must stay free$")),
        ]
        for url, args, last in cases:
            with self.subTest(url=url):
                if isinstance(last, str):
                    self.assertEqual(self.transfer(url, *args)[-1], last)
                else:
                    self.assertRegex(self.transfer(url, *args)[-1], last)
                self.assertFalse(os.path.exists(os.path.join(self.cache, job_id(url) + ".mp4")))
        # A partial continued with the wrong total is deleted.
        url = self.dl(partial_src)
        partial = os.path.join(self.cache, ".part-" + job_id(url))
        with open(partial, "wb") as f:
            f.write(b"01234")
        self.assertEqual(self.transfer(url)[-1],
                         "failed retryable size mismatch: 10 bytes on disk, server said 20")
        self.assertFalse(os.path.exists(partial))

    def test_cancel_deletes_the_partial(self):
        url = self.dl(self.slow.url("/media.mp4"))
        lines = self.transfer(url, "--cancel-at", "1")
        self.assertEqual(lines[-1], "cancelled")
        self.assertEqual(os.listdir(self.cache), [])

    def test_eviction_spares_shown_files_partials_and_folders(self):
        def put(name, size, mtime):
            path = os.path.join(self.cache, name)
            with open(path, "wb") as f:
                f.write(b"o" * size)
            os.utime(path, (mtime, mtime))
            return path
        put("old.mp4", 600_000, 1000)
        shown = put("shown.mp4", 600_000, 500)
        put("duskline-a.mp4", 600_000, 2000)
        put("newer.mp4", 600_000, 3000)
        put(".part-ffff", 5_000_000, 100)
        os.mkdir(os.path.join(self.cache, "sub"))
        url = self.dl(self.nginx.url("/media.mp4"))
        lines = self.transfer(url, "--limit", str(3_000_000), "--spare", shown)
        # 1.5 MB new + 0.6 MB shown leave 0.9 MB: the two oldest of the rest go.
        self.assertEqual(lines[-1], "finished %d evicted old.mp4 duskline-a.mp4" % SIZE)
        self.assertEqual(sorted(os.listdir(self.cache)),
                         sorted([".part-ffff", "newer.mp4", "shown.mp4", "sub", job_id(url) + ".mp4"]))
        # A file larger than the limit on its own is kept and empties the rest it may.
        big = self.dl(self.nginx.url("/media.mp4?big"))
        lines = self.transfer(big, "--limit", "1000", "--spare", shown)
        self.assertEqual(lines[-1], "finished %d evicted newer.mp4 %s.mp4" % (SIZE, job_id(url)))
        self.assertEqual(sorted(os.listdir(self.cache)),
                         sorted([".part-ffff", "shown.mp4", "sub", job_id(big) + ".mp4"]))
        self.assertEqual(self.cached(big), self.media)

    def test_https_media_through_curl(self):
        url = self.dl(self.tls.url("/media.mp4"))
        self.assertEqual(self.transfer(url)[-1], "finished %d evicted" % SIZE)
        self.assertEqual(self.cached(url), self.media)
        partial = os.path.join(self.cache, ".part-" + job_id(url))
        with open(partial, "wb") as f:
            f.write(self.media[:1000])
        os.unlink(os.path.join(self.cache, job_id(url) + ".mp4"))
        self.assertEqual(self.transfer(url)[-1], "finished %d evicted" % SIZE)
        self.assertEqual(self.cached(url), self.media)
        self.assertIn('GET /media.mp4 HTTP/1.1 "bytes=1000-" 206', self.tls.log_lines())


if __name__ == "__main__":
    unittest.main()
