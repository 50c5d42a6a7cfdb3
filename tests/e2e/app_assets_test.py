"""The loopback front end of the asset protocol, through the dev bridge's asset port."""
import os
import unittest
import urllib.parse

import applib


class LoopbackAssets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = applib.App(engine=False)
        cls.app.start_bridge()
        cls.file = os.path.join(cls.app.tmp, "dir with space", "clip.txt")
        os.makedirs(os.path.dirname(cls.file))
        cls.data = bytes(i % 251 for i in range(10_000))
        with open(cls.file, "wb") as f:
            f.write(cls.data)
        cls.sparse = os.path.join(cls.app.tmp, "sparse.bin")
        with open(cls.sparse, "wb") as f:
            f.truncate(200 * 1024 * 1024)

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def get(self, path, method="GET", token=applib.TOKEN, host=None, **headers):
        if host is not None:
            headers["Host"] = host
        url = f"/{token}/asset/{urllib.parse.quote(path, safe='')}"
        return self.app.request(method, url, port=self.app.assets_port, headers=headers)

    def test_whole_ranges_and_head(self):
        status, headers, body = self.get(self.file)
        self.assertEqual((status, body), (200, self.data))
        self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        self.assertEqual(headers["Content-Security-Policy"], "sandbox")
        self.assertEqual(headers["Access-Control-Allow-Origin"], f"http://127.0.0.1:{self.app.port}")
        status, headers, body = self.get(self.file, "HEAD")
        self.assertEqual((status, headers["Content-Length"], body), (200, "10000", b""))
        status, headers, body = self.get(self.file, Range="bytes=100-199")
        self.assertEqual((status, headers["Content-Range"], body), (206, "bytes 100-199/10000",
                                                                  self.data[100:200]))
        status, headers, body = self.get(self.file, Range="bytes=0-9,20-29")
        self.assertEqual(status, 206)
        self.assertTrue(headers["Content-Type"].startswith("multipart/byteranges; boundary="))
        self.assertIn(self.data[20:30], body)

    def test_refusals(self):
        self.assertEqual(self.get(self.sparse)[0], 413)
        self.assertEqual(self.get(self.sparse, Range="bytes=0-")[0], 206)
        self.assertEqual(self.get(self.file + ".missing")[0], 404)
        self.assertEqual(self.get(os.path.dirname(self.file) + "/../sparse.bin")[0], 403)
        url = f"/{applib.TOKEN}/asset/%2F{self.app.tmp[1:]}%2F%2e%2e%2Fx"
        self.assertEqual(self.app.request("GET", url, port=self.app.assets_port)[0], 403)
        status, headers, body = self.get(self.file, Range="bytes=100-99")
        self.assertEqual((status, headers["Content-Range"], body), (416, "bytes */10000", b""))
        self.assertEqual(self.get(self.file, token="f" * 32)[0], 404)
        self.assertEqual(self.get(self.file, host="localhost")[0], 421)
        self.assertEqual(self.get(self.file, host=f"127.0.0.1:{self.app.port}")[0], 421)


if __name__ == "__main__":
    unittest.main()
