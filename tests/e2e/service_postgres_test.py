"""End-to-end test of the scale-out road: two corvane-service instances on one throwaway
PostgreSQL database and one data folder behave as one. Sign in on one, favorites on the other;
the one-code-a-minute limit and single-use codes hold across them.
CORVANE_SKIP_POSTGRES=1 skips it (saying so); otherwise missing PostgreSQL binaries fail it."""
import glob
import os
import re
import unittest

from servicelib import PostgresCluster, Service, temp_dir


@unittest.skipIf(os.environ.get("CORVANE_SKIP_POSTGRES") == "1", "CORVANE_SKIP_POSTGRES=1: PostgreSQL not tested")
class TwoInstances(unittest.TestCase):
    def test_sign_in_on_one_favorites_on_the_other(self):
        with temp_dir() as tmp, PostgresCluster() as pg:
            data = os.path.join(tmp, "data")
            a = Service(data, "--db", pg.url).start()
            b = Service(data, "--db", pg.url).start()
            try:
                self.assertEqual(a.json("GET", "/healthz")[1]["store"], "postgres")
                self.assertEqual(len(b.json("GET", "/v1/catalog")[1]["items"]), 44)  # seeded once
                self.assertEqual(a.json("POST", "/v1/account/request-code", {"email": "ana@example.org"})[0], 202)
                self.assertEqual(b.json("POST", "/v1/account/request-code", {"email": "ana@example.org"})[0], 429)
                with open(glob.glob(os.path.join(data, "outbox", "*.eml"))[0]) as f:
                    code = re.search(r"\n(\d{6})\n", f.read().replace("\r\n", "\n")).group(1)
                verify = {"email": "ana@example.org", "code": code, "mode": "device", "device_name": "Linux"}
                status, body, _ = b.json("POST", "/v1/account/verify", verify)
                self.assertEqual(status, 200)
                self.assertEqual(a.json("POST", "/v1/account/verify", verify)[0], 401)  # used on the other
                auth = {"Authorization": "Bearer " + body["token"]}
                self.assertEqual(a.request("PUT", "/v1/favorites", {"id": "cv:forest-dawn", "deleted": False},
                                           auth)[0], 204)
                self.assertEqual(b.json("GET", "/v1/favorites", None, auth)[1], {"items": [{"id": "cv:forest-dawn"}]})
                self.assertEqual(b.request("POST", "/v1/account/logout", None, auth)[0], 204)
                self.assertEqual(a.json("GET", "/v1/favorites", None, auth)[0], 401)

                # With the database gone, the catalog still answers, from the compiled-in seed.
                pg.stop()
                status, body, _ = a.json("GET", "/v1/catalog?limit=5")
                self.assertEqual((status, len(body["items"]), body["degraded"]), (200, 5, True))
                self.assertEqual(a.json("GET", "/v1/favorites", None, auth)[0], 500)
            finally:
                self.assertEqual(a.stop(), 0)
                self.assertEqual(b.stop(), 0)


if __name__ == "__main__":
    unittest.main()
