"""End-to-end test of the update release step with minisign as the peer: a key pair per run,
`corvane-service publish-update`, the served manifest verified by `minisign -V`, and refusals of a
bundle signed by another key, the legacy form, an edited comment and an older version."""
import base64
import os
import subprocess
import unittest
import urllib.request

from binaries import program
from servicelib import Service, temp_dir


def minisign(*args, cwd=None):
    return subprocess.run(["minisign", *args], capture_output=True, timeout=60, cwd=cwd)


def keypair(directory, name):
    pub, sec = os.path.join(directory, name + ".pub"), os.path.join(directory, name + ".key")
    out = minisign("-G", "-W", "-p", pub, "-s", sec)
    assert out.returncode == 0, out.stderr
    return pub, sec


class Updates(unittest.TestCase):
    def test_publish_and_verify(self):
        with temp_dir() as tmp:
            data = os.path.join(tmp, "data")
            pub, sec = keypair(tmp, "release")
            other_pub, other_sec = keypair(tmp, "other")

            def bundle(name, content, version, key=sec, legacy=False, comment=None):
                path = os.path.join(tmp, name)
                with open(path, "wb") as f:
                    f.write(content)
                args = ["-S", "-s", key, "-m", path, "-t", comment or "file:%s version:%s" % (name, version)]
                out = minisign(*(args + (["-l"] if legacy else [])))
                self.assertEqual(out.returncode, 0, out.stderr)
                return path, path + ".minisig"

            def publish(path, sig, version):
                return subprocess.run([program("corvane-service"), "publish-update", "--data", data, "--bundle", path,
                                       "--signature", sig, "--version", version, "--update-pubkey", pub,
                                       "--notes", "Faster start"], capture_output=True, timeout=60)

            svc = Service(data, "--update-pubkey", pub).start()
            try:
                self.assertEqual(svc.request("GET", "/v1/updates/latest.json")[0], 204)
                path, sig = bundle("corvane-1.1.0.tar.gz", os.urandom(300000), "1.1.0")
                out = publish(path, sig, "1.1.0")
                self.assertEqual(out.returncode, 0, out.stderr)

                status, manifest, _ = svc.json("GET", "/v1/updates/latest.json")
                self.assertEqual(status, 200)
                self.assertEqual((manifest["version"], manifest["notes"]), ("1.1.0", "Faster start"))
                self.assertRegex(manifest["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                entry = manifest["platforms"]["linux-x86_64"]
                self.assertEqual(entry["url"], svc.origin + "/v1/updates/files/corvane-1.1.0.tar.gz")
                got = os.path.join(tmp, "downloaded.tar.gz")
                with urllib.request.urlopen(entry["url"], timeout=30) as r, open(got, "wb") as f:
                    f.write(r.read())
                with open(got + ".minisig", "wb") as f:
                    f.write(base64.b64decode(entry["signature"]))
                out = minisign("-V", "-H", "-p", pub, "-m", got, "-x", got + ".minisig")
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn(b"file:corvane-1.1.0.tar.gz version:1.1.0", out.stdout)

                refusals = [
                    ("another key", bundle("corvane-1.2.0.tar.gz", b"x" * 1000, "1.2.0", key=other_sec), "1.2.0",
                     b"another key"),
                    ("legacy form", bundle("corvane-1.3.0.tar.gz", b"y" * 1000, "1.3.0", legacy=True), "1.3.0",
                     b"legacy"),
                    ("other comment", bundle("corvane-1.4.0.tar.gz", b"z" * 1000, "1.4.0", comment="hello"), "1.4.0",
                     b"trusted comment"),
                    ("older version", bundle("corvane-1.0.9.tar.gz", b"w" * 1000, "1.0.9"), "1.0.9", b"not above"),
                ]
                for name, (path, sig), version, reason in refusals:
                    out = publish(path, sig, version)
                    self.assertEqual(out.returncode, 1, name)
                    self.assertIn(reason, out.stderr, name)
                self.assertEqual(svc.json("GET", "/v1/updates/latest.json")[1]["version"], "1.1.0")
                self.assertEqual(sorted(os.listdir(os.path.join(data, "updates", "files"))), ["corvane-1.1.0.tar.gz"])
            finally:
                svc.stop()

            # A service with another key offers nothing it cannot verify.
            with Service(data, "--update-pubkey", other_pub) as svc:
                self.assertEqual(svc.request("GET", "/v1/updates/latest.json")[0], 204)
            # Without a key, no update is offered at all.
            with Service(data) as svc:
                self.assertEqual(svc.request("GET", "/v1/updates/latest.json")[0], 204)


if __name__ == "__main__":
    unittest.main()
