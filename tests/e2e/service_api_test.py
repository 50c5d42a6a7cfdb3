"""End-to-end tests of corvane-service: the real program on port 0 with a temp data folder, driven
over HTTP by Python and curl. Every endpoint with its status and JSON shape, sign-in through the
outbox and through the /link page, favorites across a restart, byte-exact ranges, preflight, hostile
requests, a clean stop on SIGTERM, and a first start that answers while it makes its seed media."""
import glob
import hashlib
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from binaries import program
from servicelib import Service, quote, shared_media_dir, temp_dir

ORIGIN_HEADERS = {"X-Corvane-Locale": "fr"}


def raw_exchange(port, data, read_all=True):
    """Sends raw bytes, answers the raw reply (what a browser cannot send)."""
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                b = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not b:
                break
            chunks.append(b)
            if not read_all:
                break
        return b"".join(chunks)


class ServiceApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = temp_dir()
        cls.data = os.path.join(cls.tmp.name, "data")
        cls.svc = Service(cls.data, "--placeholder-duskline").start()
        os.makedirs(os.path.join(cls.data, "duskline"), exist_ok=True)
        cls.dusk = bytes(range(256)) * 40  # 10,240 bytes
        with open(os.path.join(cls.data, "duskline", "anime.mp4"), "wb") as f:
            f.write(cls.dusk)

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        cls.tmp.cleanup()

    def curl(self, *args):
        return subprocess.run(["curl", "-sS", *args], capture_output=True, timeout=60)

    def test_health_and_first_start(self):
        status, body, hdrs = self.svc.json("GET", "/healthz")
        self.assertEqual((status, body["service"], body["store"]), (200, "corvane-service", "sqlite"))
        self.assertEqual(hdrs["access-control-allow-origin"], "*")
        self.assertEqual(os.stat(self.data).st_mode & 0o777, 0o700)
        key = os.path.join(self.data, "secret.key")
        self.assertEqual((os.path.getsize(key), os.stat(key).st_mode & 0o777), (32, 0o600))

    def test_catalog_shapes(self):
        status, body, _ = self.svc.json("GET", "/v1/catalog?limit=45")
        self.assertEqual(status, 200)
        self.assertEqual(len(body["items"]), 44)
        self.assertIs(body["degraded"], False)
        media = shared_media_dir()
        for item in body["items"]:
            for field in ("id", "title", "kind", "width", "height", "previewUrl", "mediaUrl"):
                self.assertIn(field, item)
            self.assertEqual(len(item["titles"]), 10)
            name = item["mediaUrl"].rsplit("/", 1)[1]
            self.assertEqual(item["sizeBytes"], os.path.getsize(os.path.join(media, name)))
        videos = [i for i in body["items"] if i["kind"] == "Video"]
        self.assertGreaterEqual(len(videos), 8)
        self.assertEqual(sum(1 for v in videos if any(r["height"] == 2160 for r in v["renditions"])), 2)
        # Each seed file is served with its real size and kind.
        for path in (videos[0]["mediaUrl"], videos[0]["previewClip"], body["items"][0]["previewJpg"]):
            status, hdrs, data = self.svc.request("GET", path)
            self.assertEqual(status, 200, path)
            self.assertEqual(int(hdrs["content-length"]), len(data))
        self.assertEqual(self.svc.request("GET", videos[0]["mediaUrl"])[1]["content-type"], "video/mp4")

        for target, want in [("/v1/catalog?feed=nope", 400), ("/v1/catalog?kind=gif", 400),
                             ("/v1/catalog?limit=x", 400), ("/v1/catalog/item?id=cv:none", 404),
                             ("/v1/collections/items?id=nope", 404), ("/v1/sections?target=web", 400)]:
            status, body, _ = self.svc.json("GET", target)
            self.assertEqual(status, want, target)
            self.assertEqual(set(body), {"error", "message"})
        status, body, _ = self.svc.json("GET", "/v1/catalog/item?id=cv:forest-dawn")
        self.assertEqual(body["item"]["id"], "cv:forest-dawn")
        status, body, _ = self.svc.json("GET", "/v1/collections")
        for c in body["collections"]:
            self.assertEqual(set(c), {"id", "titles", "cover", "itemCount"})
            status, items, _ = self.svc.json("GET", "/v1/collections/items?id=" + c["id"])
            self.assertEqual((status, len(items["items"])), (200, c["itemCount"]))
        status, body, _ = self.svc.json("GET", "/v1/sections?target=app")
        self.assertEqual([s["layout"] for s in body["sections"]][:2], ["hero", "featured"])
        status, hdrs, _ = self.svc.request("GET", "/v1/media/preview?id=cv:forest-dawn&kind=jpg")
        self.assertEqual((status, hdrs["content-type"]), (200, "image/jpeg"))

    def test_resolve_is_what_the_engine_downloads(self):
        status, body, _ = self.svc.json("GET", "/v1/media/dl?loop=cv:forest-night")
        self.assertEqual(status, 200)
        self.assertEqual(body["url"], self.svc.origin + "/v1/assets/custom/forest-night-1080.mp4")
        # The engine fetches that URL as it is.
        out = self.curl("-f", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", body["url"])
        self.assertEqual(out.returncode, 0)
        status, body, _ = self.svc.json("GET", "/v1/media/dl?src=" + quote("/v1/assets/custom/forest-night-720.mp4"))
        self.assertEqual(body["url"], self.svc.origin + "/v1/assets/custom/forest-night-720.mp4")
        for src in ("http://127.0.0.1:%d/healthz" % self.svc.port, "file:///etc/passwd",
                    "https://unlisted.example/a.mp4", "/v1/assets/custom/../secret.key"):
            self.assertEqual(self.svc.json("GET", "/v1/media/dl?src=" + quote(src))[0], 404, src)

    def test_ranges_are_byte_exact(self):
        media = shared_media_dir()
        with open(os.path.join(media, "forest-night-720.mp4"), "rb") as f:
            whole = f.read()
        size = len(whole)
        for path in ("/v1/assets/custom/forest-night-720.mp4",
                     "/v1/media?src=" + quote("/v1/assets/custom/forest-night-720.mp4")):
            for rng, start, end in (("bytes=0-99", 0, 99), ("bytes=100-", 100, size - 1),
                                    ("bytes=-50", size - 50, size - 1)):
                status, hdrs, data = self.svc.request("GET", path, headers={"Range": rng})
                self.assertEqual(status, 206, (path, rng))
                self.assertEqual(data, whole[start:end + 1])
                self.assertEqual(hdrs["content-range"], "bytes %d-%d/%d" % (start, end, size))
            status, hdrs, _ = self.svc.request("GET", path, headers={"Range": "bytes=%d-" % size})
            self.assertEqual((status, hdrs["content-range"]), (416, "bytes */%d" % size))
            status, hdrs, data = self.svc.request("GET", path, headers={"Range": "bytes=0-1,4-5"})
            self.assertEqual((status, data), (200, whole))
            status, hdrs, data = self.svc.request("HEAD", path)
            self.assertEqual((status, int(hdrs["content-length"]), data), (200, size, b""))
            self.assertEqual(hdrs["accept-ranges"], "bytes")

        # The built-in collection's files, as the app's staging fetches them.
        url = self.svc.origin + "/dl/duskline/anime.mp4"
        out = self.curl("-fsSL", "-r", "10-19", url)
        self.assertEqual(out.stdout, self.dusk[10:20])
        out = self.curl("-fsSL", url)
        self.assertEqual(hashlib.sha256(out.stdout).digest(), hashlib.sha256(self.dusk).digest())
        self.assertEqual(self.svc.request("GET", "/dl/duskline/anime.mp4", headers={"Range": "bytes=20000-"})[0], 416)
        # A missing name gets a placeholder of its kind; names outside the rule never reach a file.
        out = self.curl("-fsSL", "-o", os.path.join(self.tmp.name, "p.webp"), self.svc.origin + "/dl/duskline/new-7.webp")
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(self.tmp.name, "p.webp"), "rb") as f:
            self.assertEqual(f.read(12)[8:12], b"WEBP")
        status, hdrs, data = self.svc.request("GET", "/dl/duskline/other-3-clip.mp4", headers={"Range": "bytes=4-11"})
        self.assertEqual((status, hdrs["content-type"], data[:4]), (206, "video/mp4", b"ftyp"))
        for bad in ("/dl/duskline/..%2Fsecret.key", "/dl/duskline/%2e%2e%2fsecret.key", "/dl/duskline/.hidden.mp4",
                    "/dl/duskline/a%20b.mp4", "/dl/duskline/x.exe", "/dl/duskline/"):
            self.assertEqual(self.svc.request("GET", bad)[0], 404, bad)

    def test_preflight_and_methods(self):
        status, hdrs, data = self.svc.request("OPTIONS", "/v1/favorites", headers={
            "Origin": "http://localhost:5173", "Access-Control-Request-Method": "PUT",
            "Access-Control-Request-Headers": "authorization, content-type, x-corvane-locale"})
        self.assertEqual(status, 204)
        self.assertEqual(hdrs["access-control-allow-origin"], "*")
        self.assertIn("X-Corvane-Locale", hdrs["access-control-allow-headers"])
        self.assertEqual(hdrs["access-control-max-age"], "600")
        status, hdrs, _ = self.svc.request("DELETE", "/v1/catalog")
        self.assertEqual((status, hdrs["allow"]), (405, "GET, HEAD, OPTIONS"))
        self.assertEqual(self.svc.request("GET", "/v1/nothing")[0], 404)
        self.assertEqual(self.svc.request("GET", "/v1/media/cache")[0], 404)
        self.assertEqual(self.svc.request("POST", "/v1/media/cache/clear", {"keep": ["/home/me/a.mp4"]})[0], 404)

    def test_crash_reports(self):
        report = {"process": "kestarad", "app_version": "0.2.0", "os": "Linux 6.1", "captured_at": "2026-05-01",
                  "exception": "SIGSEGV", "stack": ["0 kestarad 0x1"]}
        self.assertEqual(self.svc.request("POST", "/v1/crash", report)[0], 204)
        self.assertEqual(self.svc.request("POST", "/v1/crash", dict(report, extra=1))[0], 400)
        self.assertEqual(self.svc.request("POST", "/v1/crash", b"x" * (65 * 1024))[0], 413)

    def test_hostile_requests(self):
        port = self.svc.port
        # Oversized head, too many fields, oversized body, both framings: refused with an answer.
        reply = raw_exchange(port, b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 17000 + b"\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431"), reply[:80])
        many = b"".join(b"X-F%d: 1\r\n" % i for i in range(101))
        reply = raw_exchange(port, b"GET /healthz HTTP/1.1\r\nHost: x\r\n" + many + b"\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431"), reply[:80])
        reply = raw_exchange(port, b"POST /v1/crash HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 413"), reply[:80])
        self.assertIn(b'"payload_too_large"', reply)
        reply = raw_exchange(port, b"POST /v1/crash HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                   b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply[:80])
        reply = raw_exchange(port, b"GARBAGE\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply[:80])

        for email in ("a@b.c\r\nRCPT TO:<evil@x.y>", '"x"@b.c', "a@b.c,evil@x.y", "x' OR '1'='1"):
            status, body, _ = self.svc.json("POST", "/v1/account/request-code", {"email": email})
            self.assertEqual((status, body["error"]), (400, "invalid_email"), email)
        self.assertEqual(glob.glob(os.path.join(self.data, "outbox", "*evil*")), [])
        for q in ("' OR 1=1 --", "\"; DROP TABLE catalog_items; --", "%", "_"):
            status, body, _ = self.svc.json("GET", "/v1/catalog?q=" + quote(q))
            self.assertEqual((status, body["items"]), (200, []), q)
        self.assertEqual(self.svc.json("GET", "/v1/catalog/item?id=" + quote("' OR '1'='1"))[0], 404)
        self.assertEqual(self.svc.json("GET", "/v1/catalog?limit=60")[1]["items"].__len__(), 44)  # still whole
        for src in ("http://127.0.0.1:%d/healthz" % port, "file:///etc/passwd", "https://unlisted.example/a.mp4",
                    "http://169.254.169.254/latest/meta-data/", "https://127.0.0.1/x.mp4"):
            status, body, _ = self.svc.json("GET", "/v1/media?src=" + quote(src))
            self.assertEqual((status, body["error"]), (403, "media_not_allowed"), src)
        for path in ("/v1/assets/custom/..%2F..%2Fsecret.key", "/v1/assets/custom/../secret.key",
                     "/v1/updates/files/..%2Fservice.db"):
            self.assertEqual(self.svc.request("GET", path)[0], 404, path)
        # The access log names paths only: no query values, codes or bodies.
        self.assertNotIn("OR 1=1", self.svc.log())


class ProxyGuard(unittest.TestCase):
    def test_allowed_host_resolving_to_loopback_is_never_reached(self):
        # An allow-listed name that resolves inside: the socket is refused before it connects.
        try:
            listener = socket.create_server(("127.0.0.1", 443))
        except OSError:
            self.skipTest("port 443 is not free here")
        listener.settimeout(0.5)
        with listener, temp_dir() as tmp, Service(os.path.join(tmp, "data"), "--media-allow", "localhost") as svc:
            for src in ("https://localhost/a.mp4", "https://localhost:443/b.mp4"):
                status, body, _ = svc.json("GET", "/v1/media?src=" + quote(src))
                self.assertEqual((status, body["error"]), (403, "media_not_allowed"), src)
            with self.assertRaises(socket.timeout):
                listener.accept()
            # The same list bounds resolve links: the name is on it, so the link is handed out as it is.
            self.assertEqual(svc.json("GET", "/v1/media/dl?src=" + quote("https://localhost/a.mp4"))[1]["url"],
                             "https://localhost/a.mp4")

    def test_curl_bodies_do_not_wait_for_continue(self):
        with temp_dir() as tmp, Service(os.path.join(tmp, "data")) as svc:
            report = '{"process":"kestara-ui","app_version":"0.2.0","os":"Linux","captured_at":"x",' \
                     '"exception":"SIGABRT","stack":["%s"]}' % ("f" * 3000)
            out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                                  "-H", "Content-Type: application/json", "--data-binary", report,
                                  svc.origin + "/v1/crash"], capture_output=True, timeout=30)
            code, seconds = out.stdout.decode().split()
            self.assertEqual(code, "204")
            self.assertLess(float(seconds), 0.9)


class ConnectionLimit(unittest.TestCase):
    def test_the_connection_over_the_limit_is_answered_and_the_service_goes_on(self):
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < 1200:
            self.skipTest("descriptor limit too low for 1,025 connections")
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        with temp_dir() as tmp, Service(os.path.join(tmp, "data")) as svc:
            held = []
            try:
                for _ in range(1024):
                    held.append(socket.create_connection(("127.0.0.1", svc.port), timeout=10))
                # The service counts a connection once it accepted it: let it catch up.
                deadline = time.monotonic() + 10
                while True:
                    reply = raw_exchange(svc.port, b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                    if reply.startswith(b"HTTP/1.1 503") or time.monotonic() > deadline:
                        break
                    time.sleep(0.1)
                self.assertTrue(reply.startswith(b"HTTP/1.1 503"), reply[:80])
            finally:
                for s in held:
                    s.close()
                resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
            deadline = time.monotonic() + 10
            while svc.request("GET", "/healthz")[0] != 200 and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(svc.request("GET", "/healthz")[0], 200)


class SignInAndRestart(unittest.TestCase):
    def test_sign_in_through_the_outbox_and_favorites_survive_a_restart(self):
        with temp_dir() as tmp:
            data = os.path.join(tmp, "data")
            svc = Service(data).start()
            try:
                status, body, _ = svc.json("POST", "/v1/account/request-code", {"email": "ana@example.org"},
                                           ORIGIN_HEADERS)
                self.assertEqual((status, body), (202, {"ok": True}))
                status, body, hdrs = svc.json("POST", "/v1/account/request-code", {"email": "ana@example.org"})
                self.assertEqual((status, body["error"]), (429, "rate_limited"))
                self.assertTrue(1 <= int(hdrs["retry-after"]) <= 60)
                mails = glob.glob(os.path.join(data, "outbox", "*.eml"))
                self.assertEqual(len(mails), 1)
                with open(mails[0], "rb") as f:
                    text = f.read().decode()
                self.assertIn("To: <ana@example.org>", text)
                self.assertIn("Content-Language: fr", text)
                code = re.search(r"\r\n(\d{6})\r\n", text).group(1)
                self.assertNotIn(code, svc.log())
                verify = {"email": "ana@example.org", "code": code, "mode": "device", "device_name": "Linux"}
                status, body, _ = svc.json("POST", "/v1/account/verify", verify)
                self.assertEqual(status, 200)
                self.assertEqual(body["email"], "ana@example.org")
                auth = {"Authorization": "Bearer " + body["token"]}
                self.assertEqual(svc.json("POST", "/v1/account/verify", verify)[0], 401)
                self.assertEqual(svc.request("PUT", "/v1/favorites", {"id": "cv:forest-dawn", "deleted": False},
                                             auth)[0], 204)
                self.assertEqual(svc.request("PUT", "/v1/favorites", {"id": "duskline:ultimo-tren", "deleted": False},
                                             auth)[0], 204)
                status, body, _ = svc.json("POST", "/v1/account/link-code", None, auth)
                link_code = body["code"]
                self.assertEqual(svc.stop(), 0)  # SIGTERM ends it cleanly

                svc = Service(data).start()
                status, body, _ = svc.json("GET", "/v1/favorites", None, auth)
                self.assertEqual((status, body), (200, {"items": [{"id": "cv:forest-dawn"},
                                                                  {"id": "duskline:ultimo-tren"}]}))
                status, body, _ = svc.json("POST", "/v1/account/link",
                                           {"code": link_code.lower(), "device_name": "Mac"})
                self.assertEqual((status, body["email"]), (200, "ana@example.org"))
                self.assertEqual(svc.json("POST", "/v1/account/link", {"code": link_code, "device_name": "Mac"})[0],
                                 401)
                self.assertEqual(svc.json("GET", "/v1/account/me", None, auth)[1], {"email": "ana@example.org"})
                self.assertEqual(svc.request("POST", "/v1/account/logout", None, auth)[0], 204)
                status, _, hdrs = svc.json("GET", "/v1/account/me", None, auth)
                self.assertEqual((status, hdrs["www-authenticate"]), (401, "Bearer"))
            finally:
                svc.stop()

    def test_sigterm_finishes_the_request_in_flight(self):
        import threading
        with temp_dir() as tmp:
            svc = Service(os.path.join(tmp, "data"), "--placeholder-duskline").start()
            result = {}

            def fetch():
                # Making the first mp4 placeholder runs ffmpeg for a moment.
                result["answer"] = svc.request("GET", "/dl/duskline/slow.mp4")

            t = threading.Thread(target=fetch)
            t.start()
            deadline = time.monotonic() + 10
            # The placeholder folder appears as ffmpeg starts: the request is in flight.
            while not os.path.isdir(os.path.join(tmp, "data", "duskline-placeholders")):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
            self.assertEqual(svc.stop(), 0)
            t.join(timeout=10)
            status, hdrs, data = result["answer"]
            self.assertEqual((status, int(hdrs["content-length"])), (200, len(data)))
            self.assertEqual(data[4:8], b"ftyp")

    def test_usage_and_exit_codes(self):
        out = subprocess.run([program("corvane-service"), "--bogus"], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 2)
        self.assertIn(b"usage: corvane-service", out.stderr)


class LinkPage(unittest.TestCase):
    """The /link page as a browser drives it: form posts, the code through the outbox, the link
    code it shows signing the app in through the API the app's Settings use."""

    POLICY = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"

    @classmethod
    def setUpClass(cls):
        cls.tmp = temp_dir()
        cls.data = os.path.join(cls.tmp.name, "data")
        cls.svc = Service(cls.data).start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        cls.tmp.cleanup()

    def post(self, **fields):
        """(status, headers, page text) of a form post."""
        status, hdrs, body = self.svc.request("POST", "/link", urllib.parse.urlencode(fields).encode(),
                                              {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(hdrs["content-security-policy"], self.POLICY)
        self.assertNotIn("set-cookie", hdrs)
        return status, hdrs, body.decode()

    def mails(self):
        return sorted(glob.glob(os.path.join(self.data, "outbox", "*.eml")))

    def mailed_code(self, address):
        """The code of the newest mail, which must be to `address`."""
        with open(self.mails()[-1], "rb") as f:
            text = f.read().decode()
        self.assertIn("To: <%s>" % address, text)
        return re.search(r"\r\n(\d{6})\r\n", text).group(1)

    def stored(self, sql):
        with sqlite3.connect(os.path.join(self.data, "service.db")) as db:
            return db.execute(sql).fetchall()

    def test_round_trip_signs_the_app_in(self):
        status, hdrs, page = self.svc.request("GET", "/link")
        page = page.decode()
        self.assertEqual((status, hdrs["content-type"]), (200, "text/html; charset=utf-8"))
        self.assertEqual(hdrs["content-security-policy"], self.POLICY)
        # No script and nothing from elsewhere: the only links and form targets are our own paths.
        self.assertNotIn("<script", page)
        self.assertEqual(re.findall(r'(?:src|href|action)="(?!/)', page), [])

        status, _, page = self.post(step="email", email=" Lea@Example.org ")
        self.assertEqual(status, 200)
        self.assertIn("<strong>lea@example.org</strong>", page)
        code = self.mailed_code("lea@example.org")
        status, _, shown = self.post(step="code", email="lea@example.org", code=code)
        self.assertEqual(status, 200)
        page = shown
        link_code = re.search(r'id="link-code">([A-Z2-9]{8})<', page).group(1)
        self.assertRegex(page, r"expires at \d\d:\d\d UTC \(10 minutes\)")
        self.assertNotIn(code, self.svc.log())

        # As the app's Settings, Account sends it: trimmed and upper-cased, named by the platform.
        status, body, _ = self.svc.json("POST", "/v1/account/link", {"code": link_code, "device_name": "Linux"})
        self.assertEqual((status, body["email"]), (200, "lea@example.org"))
        auth = {"Authorization": "Bearer " + body["token"]}
        self.assertEqual(self.svc.json("GET", "/v1/account/me", None, auth)[1], {"email": "lea@example.org"})
        # Both codes are single use.
        self.assertEqual(self.svc.json("POST", "/v1/account/link", {"code": link_code, "device_name": "Linux"})[0],
                         401)
        status, _, page = self.post(step="code", email="lea@example.org", code=code)
        self.assertEqual(status, 401)
        self.assertNotIn('id="link-code"', page)

        artifacts = os.path.join(os.path.dirname(program("corvane-service")), "..", "web-artifacts")
        self.screenshot(shown, os.path.join(artifacts, "service-link-page.png"))

    def screenshot(self, page, path):
        """The page as Chromium draws it, from a copy on disk (the command line can only GET)."""
        chromium = "/usr/bin/chromium"
        if not os.path.exists(chromium):
            self.skipTest("no Chromium to draw the page")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with temp_dir("corvane-link-page-") as tmp:
            html = os.path.join(tmp, "link.html")
            with open(html, "w") as f:
                f.write(page)
            subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                            "--user-data-dir=" + os.path.join(tmp, "profile"), "--window-size=720,560",
                            "--screenshot=" + path, "file://" + html],
                           capture_output=True, timeout=90, check=True)
        self.assertGreater(os.path.getsize(path), 1000)

    def test_hostile_inputs_are_refused_and_never_echoed_raw(self):
        before = self.mails()
        hostile = ['<script>alert(1)</script>@x.y', 'a@b.c"><img src=x onerror=alert(1)>',
                   "a@b.c\r\nBcc: evil@x.y", "a@b.c\r\n\r\n<h1>x</h1>"]
        for email in hostile:
            status, hdrs, page = self.post(step="email", email=email)
            self.assertEqual(status, 400, email)
            for raw in ("<script>", "<img", "\r\nBcc", "<h1>x"):
                self.assertNotIn(raw, page, email)
            self.assertNotIn("bcc", hdrs)
            status, _, page = self.post(step="code", email=email, code="123456")
            self.assertEqual(status, 400, email)
            self.assertNotIn("<script>", page)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;@x.y", self.post(step="email", email=hostile[0])[2])
        for fields in ({"step": "email\r\nX-Injected: 1", "email": "ok@example.org"},
                       {"step": "code", "email": "ok@example.org", "code": "12\r\n3456"}):
            status, hdrs, page = self.post(**fields)
            self.assertEqual(status, 400, fields)
            self.assertNotIn("x-injected", hdrs)
        # Nothing was mailed or stored for any of them.
        self.assertEqual(self.mails(), before)
        self.assertEqual(self.stored("SELECT email FROM sign_in_codes WHERE email NOT LIKE '%@example.org'"), [])

        # A wrong code six times: each refused, and the code is locked, so the right one fails too.
        self.post(step="email", email="max@example.org")
        code = self.mailed_code("max@example.org")
        wrong = "000000" if code != "000000" else "111111"
        for _ in range(6):
            status, _, page = self.post(step="code", email="max@example.org", code=wrong)
            self.assertEqual(status, 401)
            self.assertIn("wrong or has expired", page)
        status, _, page = self.post(step="code", email="max@example.org", code=code)
        self.assertEqual(status, 401)
        self.assertNotIn('id="link-code"', page)
        # Asking again at once falls in the address's one-minute window.
        status, hdrs, page = self.post(step="email", email="max@example.org")
        self.assertEqual(status, 429)
        self.assertTrue(1 <= int(hdrs["retry-after"]) <= 60)
        self.assertEqual(self.stored("SELECT COUNT(*) FROM link_codes WHERE email = 'max@example.org'"), [(0,)])

# ffmpeg as the seed runs it, held at a gate: it writes half of its output, then waits for the gate
# and only then becomes the real ffmpeg.
GATED_FFMPEG = """#!/bin/sh
for out; do :; done
printf half > "$out"
while [ ! -e "$SEED_GATE" ]; do sleep 0.05; done
exec %(real)s "$@"
"""


class FirstStart(unittest.TestCase):
    """A start whose media folder lacks the files of two items (as a first start lacks all): it
    answers at once, leaves the two items out until their files are made, tells requests for those
    files to come back, and stops cleanly while the files are being made."""

    def setUp(self):
        shared = shared_media_dir()
        Service(os.path.join(self.tmp_dir(), "warm")).start().stop()  # the shared media are whole
        root = self.tmp_dir()
        self.media = os.path.join(root, "media")
        os.makedirs(self.media)
        for name in os.listdir(shared):
            path = os.path.join(shared, name)
            if os.path.isfile(path) and not name.startswith(".tmp-") and name != ".make.lock":
                try:
                    os.link(path, os.path.join(self.media, name))
                except OSError:
                    shutil.copy2(path, self.media)
        # An image and a video without a 4K rendition (so a real ffmpeg makes them in moments).
        self.image, self.video = "cv:forest-dawn", "cv:waves-dawn"
        self.removed = ["forest-dawn-preview.jpg", "forest-dawn.png", "waves-dawn-preview.jpg",
                        "waves-dawn-720.mp4", "waves-dawn-1080.mp4", "waves-dawn-clip.mp4"]
        for name in self.removed:
            os.remove(os.path.join(self.media, name))
        bin_dir = os.path.join(root, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "ffmpeg"), "w") as f:
            f.write(GATED_FFMPEG % {"real": shutil.which("ffmpeg")})
        os.chmod(os.path.join(bin_dir, "ffmpeg"), 0o755)
        self.gate = os.path.join(root, "gate")
        env = {"PATH": bin_dir + os.pathsep + os.environ["PATH"], "SEED_GATE": self.gate}
        began = time.monotonic()
        self.svc = Service(os.path.join(root, "data"), "--media", self.media, env=env).start(whole_catalog=False)
        self.listening_after = time.monotonic() - began
        self.addCleanup(self.svc.stop)

    def tmp_dir(self):
        # Beside the shared media, so they can be linked rather than copied.
        tmp = tempfile.TemporaryDirectory(prefix="corvane-service-", dir=os.path.dirname(shared_media_dir()))
        self.addCleanup(tmp.cleanup)
        return tmp.name

    def temporaries(self):
        return [n for n in os.listdir(self.media) if n.startswith(".tmp-")]

    def wait_for(self, what, timeout=120):
        deadline = time.monotonic() + timeout
        while not what():
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)

    def catalog_ids(self):
        status, body, _ = self.svc.json("GET", "/v1/catalog?limit=200")
        self.assertEqual(status, 200)
        return [i["id"] for i in body["items"]]

    def test_items_join_the_catalog_as_their_files_are_made(self):
        print("listening after %.2f s" % self.listening_after)
        self.wait_for(self.temporaries)  # the first ffmpeg runs wait at the gate
        ids = self.catalog_ids()
        self.assertEqual(len(ids), 42)
        self.assertFalse({self.image, self.video} & set(ids))
        seed = self.svc.seed()
        self.assertEqual((seed["total"] - seed["made"], seed["done"]), (6, False))
        hero = [s for s in self.svc.json("GET", "/v1/sections")[1]["sections"] if s["id"] == "app-hero"][0]
        self.assertNotIn(self.video, [i["id"] for i in hero["items"]])
        counts = [c["itemCount"] for c in self.svc.json("GET", "/v1/collections")[1]["collections"]]
        self.assertEqual(sum(counts), 42)
        growing = ("/v1/catalog", "/v1/collections", "/v1/sections", "/v1/catalog/item?id=" + quote(ids[0]),
                   "/v1/collections/items?id=" + quote(self.svc.json("GET", "/v1/collections")[1]["collections"][0]["id"]))
        for path in growing:  # every catalog answer says more is coming
            self.assertIs(self.svc.json("GET", path)[1].get("growing"), True, path)
        # Files and items not made yet: come back shortly (a 404 would end the engine's download).
        png = "/v1/assets/custom/forest-dawn.png"
        for path in (png, "/v1/media?src=" + quote(png), "/v1/media/dl?src=" + quote(png),
                     "/v1/media/dl?loop=" + quote(self.video), "/v1/catalog/item?id=" + quote(self.image),
                     "/v1/media/preview?id=%s&kind=jpg" % quote(self.video)):
            status, hdrs, _ = self.svc.request("GET", path)
            self.assertEqual((status, hdrs.get("retry-after")), (503, "2"), path)
        for name in self.removed:
            self.assertFalse(os.path.exists(os.path.join(self.media, name)), name)

        open(self.gate, "w").close()
        self.wait_for(lambda: self.svc.seed()["done"])
        status, body, _ = self.svc.json("GET", "/v1/catalog?limit=200")
        self.assertEqual(len(body["items"]), 44)
        for path in growing:
            self.assertNotIn("growing", self.svc.json("GET", path)[1], path)
        for item in body["items"]:
            if item["id"] in (self.image, self.video):
                name = item["mediaUrl"].rsplit("/", 1)[1]
                size = os.path.getsize(os.path.join(self.media, name))
                self.assertEqual(item["sizeBytes"], size)
                status, hdrs, data = self.svc.request("GET", item["mediaUrl"])
                self.assertEqual((status, len(data)), (200, size))
        self.assertEqual(self.svc.request("GET", "/v1/media/dl?loop=" + quote(self.video))[0], 200)
        self.assertEqual(self.temporaries(), [])

    def test_sigterm_kills_the_ffmpeg_runs_and_leaves_no_half_file(self):
        self.wait_for(self.temporaries)
        pid = self.svc.proc.pid
        runs = [int(p) for p in os.listdir("/proc") if p.isdigit() and self.parent_of(int(p)) == pid]
        self.assertTrue(runs)
        self.assertEqual(self.svc.stop(), 0)
        for run in runs:
            self.assertIn(self.state_of(run), (None, "Z"), "ffmpeg run %d outlived the service" % run)
        self.assertEqual(self.temporaries(), [])
        for name in self.removed:
            self.assertFalse(os.path.exists(os.path.join(self.media, name)), name)

    @staticmethod
    def stat_fields(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()
        except OSError:
            return None

    def parent_of(self, pid):
        fields = self.stat_fields(pid)
        return int(fields[1]) if fields else None

    def state_of(self, pid):
        fields = self.stat_fields(pid)
        return fields[0] if fields else None


if __name__ == "__main__":
    unittest.main()
