"""Running corvane-service for the end-to-end tests: port 0, a temp data folder, one media folder
shared by every test of the build tree (the seed media are made once), stopped by pid. The service
listens before it has made its seed media; `start` waits until they are made, so the catalog is
whole.

The web UI's browser tests start it the same way: `Service(data_dir).start()` and `.origin`.
"""
import http.client
import json
import os
import signal
import subprocess
import tempfile
import time
import urllib.parse

from binaries import program

TIMEOUT = 300.0  # the first start of a build tree makes the seed media (minutes on a busy machine)


def shared_media_dir():
    """One media folder per build tree, beside the programs."""
    path = os.path.join(os.path.dirname(program("corvane-service")), "..", "service-test-media")
    os.makedirs(path, exist_ok=True)
    return os.path.abspath(path)


class Service:
    def __init__(self, data_dir, *extra_args, env=None):
        self.data_dir = data_dir
        self.args = list(extra_args)
        self.env = env
        self.proc = None
        self.origin = None
        self.stderr_path = os.path.join(data_dir, "stderr.log")

    def start(self, whole_catalog=True):
        env = dict(os.environ)
        env.update(self.env or {})
        args = [program("corvane-service"), "--listen", "127.0.0.1:0", "--data", self.data_dir]
        if "--media" not in self.args:
            args += ["--media", shared_media_dir()]
        os.makedirs(self.data_dir, exist_ok=True)
        self.stderr = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen(args + self.args, stdout=subprocess.PIPE, stderr=self.stderr, env=env)
        deadline = time.monotonic() + TIMEOUT
        line = b""
        # The first stdout line names the bound port once the socket listens.
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if line or self.proc.poll() is not None:
                break
        text = line.decode().strip()
        if not text.startswith("corvane-service: listening on "):
            self.stop()
            raise RuntimeError("service did not start: %r\n%s" % (text, self.log()))
        self.origin = text.rsplit(" ", 1)[1]
        self.port = int(self.origin.rsplit(":", 1)[1])
        while whole_catalog and not self.seed()["done"]:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("the seed media were not made in time\n%s" % self.log())
            time.sleep(0.1)
        return self

    def seed(self):
        """The seed media's progress: {made, total, done}."""
        return self.json("GET", "/healthz")[1]["seed"]

    def log(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self, sig=signal.SIGTERM):
        """Stops the service by its pid; answers its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.stderr.close()
        status, self.proc = self.proc.returncode, None
        return status

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def request(self, method, path, body=None, headers=None):
        """(status, headers dict with lower-case names, body bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            data = body
            hdrs = dict(headers or {})
            if isinstance(body, (dict, list)):
                data = json.dumps(body).encode()
                hdrs.setdefault("Content-Type", "application/json")
            conn.request(method, path, body=data, headers=hdrs)
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def json(self, method, path, body=None, headers=None):
        status, hdrs, data = self.request(method, path, body, headers)
        return status, (json.loads(data) if data else None), hdrs


def quote(value):
    return urllib.parse.quote(value, safe="")


def temp_dir(prefix="corvane-service-"):
    return tempfile.TemporaryDirectory(prefix=prefix)


class PostgresCluster:
    """A throwaway PostgreSQL 15 cluster, socket-only in a temp folder (run as `nobody` under root),
    stopped and removed on exit. `url` is the service's --db value."""

    BIN = "/usr/lib/postgresql/15/bin"

    def __enter__(self):
        import pwd
        import shutil
        self.tmp = tempfile.mkdtemp(prefix="corvane-pg-")
        self.shutil = shutil
        prefix = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.tmp, nobody.pw_uid, nobody.pw_gid)
            prefix = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        data = os.path.join(self.tmp, "data")
        subprocess.run(prefix + [os.path.join(self.BIN, "initdb"), "-D", data, "-U", "postgres", "-A", "trust",
                                 "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, capture_output=True, timeout=120)
        self.proc = subprocess.Popen(prefix + [os.path.join(self.BIN, "postgres"), "-D", data, "-k", self.tmp,
                                               "-c", "listen_addresses=", "-c", "fsync=off"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(self.tmp, ".s.PGSQL.5432")):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.__exit__()
                raise RuntimeError("postgres did not start")
            time.sleep(0.05)
        time.sleep(0.2)
        self.url = "postgres:host=%s port=5432 user=postgres dbname=postgres" % self.tmp
        return self

    def __exit__(self, *exc):
        self.stop()
        self.shutil.rmtree(self.tmp, ignore_errors=True)

    def stop(self):
        if self.proc.poll() is None:
            # Fast shutdown: a smart one would wait for the services' connections.
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
