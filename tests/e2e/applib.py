"""Running kestara-ui (its dev bridge, or its window under Xvfb) for the end-to-end tests.

Each app gets its own folder: a copy of kestara-ui whose sibling `kestarad` is a copy of
kestarad-sim (so stopping "the engine" can never reach another test's simulator), its own HOME
and a 0700 XDG_RUNTIME_DIR. Every wait is bounded.
"""
import http.client
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import binaries

TIMEOUT = 30.0
TOKEN = "0123456789abcdef0123456789abcdef"
XDG_HOMES = ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")


def place(src, dst):
    """A hard link when the file system allows it, else a copy."""
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def wait_for(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Events:
    """The dev bridge's event stream, read on a thread into a queue."""

    def __init__(self, port):
        self.queue = queue.Queue()
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
        self.conn.request("GET", f"/{TOKEN}/events")
        self.response = self.conn.getresponse()
        assert self.response.status == 200
        assert self.response.fp.readline() == b": open\n"
        self.response.fp.readline()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            while True:
                line = self.response.fp.readline()
                if not line:
                    return
                if line.startswith(b"data: "):
                    self.queue.put(json.loads(line[6:]))
        except (OSError, ValueError):
            return

    def next(self, timeout=TIMEOUT):
        try:
            return self.queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no event arrived") from None

    def next_named(self, names, timeout=TIMEOUT):
        """The next event whose name is in `names`, skipping others."""
        deadline = time.monotonic() + timeout
        while True:
            event = self.next(max(0.01, deadline - time.monotonic()))
            if event["event"] in names:
                return event

    def drain(self, wait=0.3):
        """Every event that arrives within `wait` seconds of the last one."""
        out = []
        while True:
            try:
                out.append(self.queue.get(timeout=wait))
            except queue.Empty:
                return out

    def close(self):
        self.conn.close()


class App:
    """One kestara-ui (or a build of it around another page, `program`) in its own folder."""

    def __init__(self, engine=True, tmp=None, program="kestara-ui"):
        self.tmp = tmp or tempfile.mkdtemp(prefix="kestara-app-")
        self.bin = os.path.join(self.tmp, "bin")
        self.home = os.path.join(self.tmp, "home")
        self.runtime = os.path.join(self.tmp, "rt")
        self.fake_bin = os.path.join(self.tmp, "fake-bin")
        for d in (self.bin, self.home, self.fake_bin):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.exe = os.path.join(self.bin, "kestara-ui")
        if not os.path.exists(self.exe):
            place(binaries.program(program), self.exe)
        self.engine = os.path.join(self.bin, "kestarad")
        if engine and not os.path.exists(self.engine):
            shutil.copy2(binaries.program("kestarad-sim"), self.engine)
        self.socket = os.path.join(self.runtime, "kestarad.sock")
        self.gate = os.path.join(self.runtime, "kestara-ui.sock")
        self.ui_log = os.path.join(self.tmp, "ui.log")
        self.proc = None
        self.port = self.assets_port = None
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "kestara")

    @property
    def log_dir(self):
        return os.path.join(self.home, ".local", "state", "kestara")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in XDG_HOMES}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, KESTARA_UI_LOG=self.ui_log,
                   KESTARA_DEV_BRIDGE_TOKEN=TOKEN,
                   PATH=self.fake_bin + os.pathsep + env.get("PATH", "/usr/bin:/bin"))
        env.pop("KESTARA_DAEMON_PATH", None)
        env.update(extra)
        return env

    def start_bridge(self, *args, **env):
        with open(self.stderr_path, "ab") as err:
            self.proc = subprocess.Popen([self.exe, "--dev-bridge", *args], env=self.env(**env),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("kestara-ui: dev bridge http://127.0.0.1:"), (line, self.stderr())
        parts = line.split()
        self.port = int(parts[3].rsplit(":", 1)[1].rstrip("/"))
        self.assets_port = int(parts[5].rsplit(":", 1)[1].rstrip("/"))
        return self

    def run_second(self, *args, **env):
        """Another kestara-ui in the same world; waits for it to end."""
        return subprocess.run([self.exe, *args], env=self.env(**env), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)

    def request(self, method, path, body=None, port=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=TIMEOUT)
        try:
            data = json.dumps(body).encode() if body is not None else None
            conn.request(method, path, body=data, headers=headers or {})
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            conn.close()

    def invoke(self, cmd, args=None):
        status, _, body = self.request("POST", f"/{TOKEN}/invoke", {"cmd": cmd, "args": args or {}})
        assert status == 200, body
        return json.loads(body)

    def ok(self, cmd, args=None):
        answer = self.invoke(cmd, args)
        assert answer["ok"], (cmd, answer)
        return answer["value"]

    def error(self, cmd, args=None):
        answer = self.invoke(cmd, args)
        assert not answer["ok"], (cmd, answer)
        return answer["error"]

    def events(self):
        return Events(self.port)

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_stderr(self, text, timeout=TIMEOUT):
        return wait_for(lambda: text in self.stderr(), repr(text), timeout)

    def engine_pids(self):
        """Processes running this app's copy of the engine."""
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == os.path.realpath(self.engine):
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def zombies(self):
        """Children of the app that ended and were not collected."""
        out = []
        if self.proc is None or self.proc.poll() is not None:
            return out
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    if fields[0] == "Z" and int(fields[1]) == self.proc.pid:
                        out.append(int(entry))
                except OSError:
                    pass
        return out

    def stop(self):
        if self.proc is not None:
            if self.proc.poll() is None and os.path.exists(self.gate):
                # The app itself may sit under a wrapper (dbus-run-session): end it by its gate.
                try:
                    send_to_gate(self.gate, b"quit\n")
                    self.proc.wait(timeout=10)
                except (OSError, subprocess.TimeoutExpired):
                    pass
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait(timeout=TIMEOUT)
            if self.proc.stdout:
                self.proc.stdout.close()
        for pid in self.engine_pids() + self.strays():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def strays(self):
        """Processes still running in this app's world (the accessibility bus the desktop
        session starts outlives it): any whose command line or environment names the app's
        folder."""
        out = []
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != os.getpid():
                for part in ("cmdline", "environ"):
                    try:
                        with open(f"/proc/{entry}/{part}", "rb") as f:
                            if self.tmp.encode() in f.read():
                                out.append(int(entry))
                                break
                    except OSError:
                        pass
        return out


def send_to_gate(path, data):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(TIMEOUT)
        s.connect(path)
        s.sendall(data)
