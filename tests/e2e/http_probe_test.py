"""End-to-end tests of the engine's HTTP client through http-probe: the plain road against nginx
and a scripted server playing misbehaving peers, and the HTTPS road through a real curl child
against TLS nginx and a scripted TLS server."""
import hashlib
import os
import shutil
import tempfile
import time
import unittest

import binaries
import peers

PROBE = binaries.program("http-probe")
PROXY_VARS = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
              "NO_PROXY", "no_proxy")


class Env:
    """The probe's environment: a private runtime directory, no proxies, no CA bundle."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="kestara-run-")
        os.chmod(self.runtime, 0o700)
        self.vars = {k: v for k, v in os.environ.items() if k not in PROXY_VARS and k != "CURL_CA_BUNDLE"}
        self.vars["XDG_RUNTIME_DIR"] = self.runtime


def run_probe(env, *args, extra=None, timeout=60):
    import subprocess
    variables = dict(env.vars)
    variables.update(extra or {})
    done = subprocess.run([PROBE, *args], capture_output=True, timeout=timeout, env=variables)
    assert done.returncode == 0, done.stderr
    return done.stdout.decode().splitlines()


def sha(data):
    return hashlib.sha256(data).hexdigest()


def drip(head, interval=0.02):
    """A route that sends `head` and then one byte at a time until the client goes away."""
    def route(conn, _, server):
        conn.sendall(head)
        while not server.stopping.is_set():
            conn.sendall(b"x")
            time.sleep(interval)
    return route


def stall(head):
    def route(conn, _, server):
        conn.sendall(head)
        server.hold()
    return route


def header_flood(conn, _, server):
    conn.sendall(b"HTTP/1.1 200 OK\r\n")
    for i in range(4000):
        conn.sendall(b"X-Flood-%d: %s\r\n" % (i, b"y" * 40))


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = Env()
        cls.www = tempfile.mkdtemp(prefix="kestara-www-")
        cls.media = os.urandom(700_000)
        with open(os.path.join(cls.www, "media.mp4"), "wb") as f:
            f.write(cls.media)
        cls.tls_dir = tempfile.mkdtemp(prefix="kestara-tls-")
        cls.cert = peers.make_certificate(cls.tls_dir)

    @classmethod
    def tearDownClass(cls):
        leftovers = [n for n in os.listdir(cls.env.runtime) if n.endswith(".hdr")]
        for d in (cls.env.runtime, cls.www, cls.tls_dir):
            shutil.rmtree(d, ignore_errors=True)
        assert not leftovers, leftovers


class PlainRoadTest(Fixture):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.nginx = peers.Nginx(cls.www)
        body5 = b"HTTP/1.1 200 OK\r\n"
        prefix = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: "
        head_16384 = prefix + b"a" * (16384 - len(prefix) - 4) + b"\r\n\r\n"
        head_16385 = head_16384.replace(b"X: ", b"X:  ")
        json_65536 = b'"' + b"j" * 65534 + b'"'
        cls.routes = {
            "/echo": peers.raw(peers.response(b"ok")),
            "/gone": peers.raw(peers.response(b"", "410 Gone")),
            "/moved": peers.raw(peers.response(b"", "301 Moved", ["Location: /media.mp4"])),
            "/chunk-ext": peers.raw(body5 + b"Transfer-Encoding: chunked\r\n\r\n"
                                    b"5;name=value\r\nhello\r\n0\r\nTrailer: x\r\n\r\n"),
            "/chunk-over-length": peers.raw(body5 + b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            b"5\r\nhello\r\n0\r\n\r\n"),
            "/bad-chunk": peers.raw(body5 + b"Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n"),
            "/unterminated": peers.raw(body5 + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n"),
            "/short": peers.raw(body5 + b"Content-Length: 5\r\n\r\nabc"),
            "/close": peers.raw(body5 + b"\r\n" + b"z" * 100_000),
            "/head-16384": peers.raw(head_16384),
            "/head-16385": peers.raw(head_16385),
            "/json-65536": peers.raw(peers.response(json_65536)),
            "/json-65537": peers.raw(peers.response(json_65536 + b" ")),
            "/json-bad": peers.raw(peers.response(b"{oops")),
            "/http2": peers.raw(b"HTTP/2 200\r\n\r\n"),
            "/bad-status": peers.raw(b"HTTP/1.1 OK\r\n\r\n"),
            "/no-colon": peers.raw(b"HTTP/1.1 200 OK\r\nNoColonHere\r\n\r\n"),
            "/stall": stall(body5 + b"Content-Length: 10\r\n\r\nab"),
            "/drip": drip(body5 + b"Content-Length: 100000\r\n\r\n"),
            "/head-drip": drip(body5),
            "/resolve": peers.raw(peers.response(b'{"url": "http://example.invalid/x.mp4"}')),
        }
        cls.server = peers.ScriptedServer(cls.routes)

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        cls.server.stop()
        super().tearDownClass()

    def probe(self, *args):
        return run_probe(self.env, *args)

    def test_nginx_whole_file_and_range(self):
        self.assertEqual(self.probe(self.nginx.url("/media.mp4")), [
            "status 200", "content-length 700000", "content-range none", "framing length",
            "body 700000 %s" % sha(self.media)])
        self.assertEqual(self.probe("--range", "123456", self.nginx.url("/media.mp4")), [
            "status 206", "content-length %d" % (700000 - 123456), "content-range 123456 700000",
            "framing length", "body %d %s" % (700000 - 123456, sha(self.media[123456:]))])
        self.assertEqual(self.probe(self.nginx.url("/missing.mp4")), ["error server answered 404"])
        self.assertIn('GET /media.mp4 HTTP/1.1 "bytes=123456-" 206', self.nginx.log_lines())

    def test_request_head_is_exact(self):
        self.server.heads.clear()
        self.probe("--range", "5", self.server.url("/echo?a=1&b=%20"))
        self.assertEqual(self.server.heads, [
            "GET /echo?a=1&b=%%20 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: kestarad\r\n"
            "Connection: close\r\nRange: bytes=5-" % self.server.port])

    def test_scripted_peers(self):
        cases = [
            ("/gone", [], "error server answered 410"),
            ("/moved", [], "error server answered 301"),
            ("/chunk-ext", [], "body 5 %s" % sha(b"hello")),
            ("/chunk-over-length", [], "body 5 %s" % sha(b"hello")),
            ("/bad-chunk", [], "error protocol error: bad chunk size: zz"),
            ("/unterminated", [], "error protocol error: chunk not terminated by CRLF: XX"),
            ("/short", [], "error network error: connection closed with 2 bytes still due"),
            ("/close", [], "body 100000 %s" % sha(b"z" * 100_000)),
            ("/head-16384", [], "body 0 %s" % sha(b"")),
            ("/head-16385", [], "error protocol error: response head too large"),
            ("/http2", [], "error protocol error: unhandled response version: HTTP/2 200"),
            ("/bad-status", [], "error protocol error: bad status line: HTTP/1.1 OK"),
            ("/no-colon", [], "error protocol error: malformed header: NoColonHere"),
            ("/stall", ["--io-ms", "200"], "error network error: body read timed out after 200 ms"),
            ("/drip", ["--io-ms", "200"],
             "error network error: transfer too slow: under 512 bytes in 200 ms"),
            ("/head-drip", ["--io-ms", "200"], "error network error: head read timed out after 200 ms"),
            ("/json-65536", ["--json"], 'json "%s"' % ("j" * 65534)),
            ("/json-65537", ["--json"], "error protocol error: json body too large"),
            ("/resolve", ["--json"], 'json {"url":"http://example.invalid/x.mp4"}'),
        ]
        for path, args, last in cases:
            with self.subTest(path=path):
                self.assertEqual(self.probe(*args, self.server.url(path))[-1], last)
        framing = self.probe(self.server.url("/chunk-over-length"))
        self.assertIn("framing chunked", framing)
        self.assertTrue(self.probe("--json", self.server.url("/json-bad"))[-1].startswith(
            "error protocol error: invalid json body: "))

    def test_url_refusals_and_connect_errors(self):
        port = peers.free_port()
        self.assertEqual(self.probe("http://127.0.0.1:%d/x" % port),
                         ["error network error: Connection refused"])
        self.assertEqual(self.probe("ftp://h/x"),
                         ["error unsupported url scheme (http only today): ftp://h/x"])
        self.assertEqual(self.probe("https://h/a b"), ["error invalid url: https://h/a b"])


class CurlRoadTest(Fixture):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.nginx = peers.Nginx(cls.www, tls=cls.cert)
        cls.ca = {"CURL_CA_BUNDLE": cls.cert[0]}

        def silent(conn, head, server):
            server.hold()
        cls.server = peers.ScriptedServer({
            "/silent": silent,
            "/found": peers.raw(peers.response(b"", "302 Found", ["Location: /media.mp4"])),
            "/flood": header_flood,
            "/a[1-2].mp4": peers.raw(peers.response(b"literal")),
            "/cut": peers.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"),
        }, tls=cls.cert)

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        cls.server.stop()
        super().tearDownClass()

    def probe(self, *args, extra=None):
        return run_probe(self.env, *args, extra=self.ca if extra is None else extra)

    def test_tls_nginx_through_curl(self):
        self.assertEqual(self.probe(self.nginx.url("/media.mp4")), [
            "status 200", "content-length 700000", "content-range none", "framing length",
            "body 700000 %s" % sha(self.media)])
        self.assertEqual(self.probe("--range", "699999", self.nginx.url("/media.mp4"))[-1],
                         "body 1 %s" % sha(self.media[-1:]))
        self.assertEqual(self.probe(self.nginx.url("/missing")), ["error server answered 404"])
        # curl's message runs over several lines.
        untrusted = self.probe(self.nginx.url("/media.mp4"), extra={})
        self.assertTrue(untrusted[0].startswith("error network error: curl exited early (60): curl: (60)"),
                        untrusted)

    def test_no_curl_on_the_search_path(self):
        self.assertEqual(self.probe(self.nginx.url("/media.mp4"), extra={**self.ca, "PATH": "/nonexistent"}),
                         ["error network error: spawning curl for https (is curl installed?): "
                          "No such file or directory"])

    def test_silent_server_times_out_on_the_connect_budget(self):
        started = time.monotonic()
        self.assertEqual(self.probe("--connect-ms", "1000", "--io-ms", "10000", self.server.url("/silent")),
                         ["error network error: curl response head timed out after 1000 ms"])
        self.assertLess(time.monotonic() - started, 8)

    def test_redirect_flood_cut_body_and_globbing(self):
        self.assertEqual(self.probe(self.server.url("/found")), ["error server answered 302"])
        # curl's own failure is judged before the missing bytes.
        self.assertEqual(self.probe(self.server.url("/cut"))[-1],
                         "error network error: curl exited with 18: transfer incomplete")
        self.assertEqual(self.probe(self.server.url("/flood")), ["error protocol error: response head too large"])
        self.server.heads.clear()
        self.assertEqual(self.probe(self.server.url("/a[1-2].mp4"))[-1], "body 7 %s" % sha(b"literal"))
        self.assertEqual([h.split("\r\n")[0] for h in self.server.heads], ["GET /a[1-2].mp4 HTTP/1.1"])

    def test_dropped_response_leaves_no_child(self):
        lines = self.probe("--drop-after", "1000", self.nginx.url("/media.mp4"))
        self.assertTrue(lines[-2].startswith("dropped "), lines)
        self.assertEqual(lines[-1], "children 0")


if __name__ == "__main__":
    unittest.main()
