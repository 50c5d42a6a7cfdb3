"""Starting kestarad-sim and talking to it, for the engine's end-to-end tests.

Every wait is bounded: a blocked socket or a process that does not end fails the test after
TIMEOUT seconds instead of hanging it.
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import binaries

BIN = binaries.program("kestarad-sim")
TIMEOUT = 30.0
DATA_DIR = os.path.join(".local", "share", "kestara")
# Dropped from the engine's environment so that its folders follow HOME.
XDG_HOMES = ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")
# Dropped too, so that downloads reach the test's own servers and trust only what a test gives.
NETWORK_VARS = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                "NO_PROXY", "no_proxy", "CURL_CA_BUNDLE")


class Client:
    """One connection to the engine socket, read line by line."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(TIMEOUT)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def request(self, req_id, method, params=None):
        frame = {"id": req_id, "method": method}
        if params is not None:
            frame["params"] = params
        self.send(json.dumps(frame).encode() + b"\n")

    def line(self):
        """The next whole line without its newline; fails at end of stream or after TIMEOUT."""
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the engine closed the connection")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def reply(self, req_id, method, params=None):
        """Sends a request and returns its decoded reply, skipping event lines before it."""
        self.request(req_id, method, params)
        while True:
            value = json.loads(self.line())
            if value.get("method") != "event":
                return value

    def has_line(self, wait):
        """Whether a whole line is buffered or arrives within `wait` seconds."""
        deadline = time.monotonic() + wait
        while b"\n" not in self.pending:
            left = max(0.0, deadline - time.monotonic())
            if not select.select([self.sock], [], [], left)[0]:
                return False
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the engine closed the connection")
            self.pending += chunk
        return True

    def ended(self):
        """Reads until the engine ends the connection; returns what arrived before the end. A
        reset counts as an end (the engine closed with bytes of ours still unread)."""
        data = self.pending
        self.pending = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return data
                data += chunk
        except ConnectionResetError:
            return data

    def close(self):
        self.sock.close()


class Sim:
    """One kestarad-sim process with its own HOME, engine socket and control socket."""

    def __init__(self, home=None, socket_path=None, control=True, umask=None, args=(), env=None):
        """`env`: variables set for the engine (KESTARA_*, CURL_CA_BUNDLE, ...) over the test's
        environment, which loses its proxies, its CA bundle and its KESTARA_* variables."""
        self.tmp = tempfile.mkdtemp(prefix="kestara-e2e-")
        self.home = home or self.tmp
        self.socket_path = socket_path or os.path.join(self.tmp, "kestarad.sock")
        self.control_path = os.path.join(self.tmp, "control.sock") if control else None
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        self.umask = umask
        self.args = list(args)  # more start options
        self.extra_env = dict(env or {})
        self.proc = None
        self._control = None

    @property
    def data_dir(self):
        return os.path.join(self.home, DATA_DIR)

    def start(self):
        argv = [BIN, "--socket", self.socket_path]
        if self.control_path:
            argv += ["--control", self.control_path]
        argv += self.args
        env = {k: v for k, v in os.environ.items()
               if k not in XDG_HOMES and k not in NETWORK_VARS and not k.startswith("KESTARA_")}
        env["HOME"] = self.home
        # A runtime directory of its own (curl's header files go there).
        env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        env.update(self.extra_env)
        with open(self.stderr_path, "wb") as err:
            umask = self.umask
            self.proc = subprocess.Popen(
                argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        return self

    def wait_serving(self):
        """Returns a client once the engine answers get_state."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            if self.proc.poll() is not None:
                raise AssertionError(f"kestarad-sim ended with {self.proc.returncode}: {self.stderr()}")
            try:
                client = Client(self.socket_path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        assert client.reply(0, "get_state")["ok"]
        return client

    def client(self):
        return Client(self.socket_path)

    def control(self, command):
        """Runs one control command (text, or bytes that need not be UTF-8); returns its output
        lines. Fails on an error answer."""
        if self._control is None:
            self._control = Client(self.control_path)
        data = command if isinstance(command, bytes) else command.encode()
        self._control.send(data + b"\n")
        lines = []
        while True:
            line = self._control.line().decode()
            if line == "ok":
                return lines
            if line.startswith("error: "):
                raise AssertionError(f"control {command!r}: {line}")
            lines.append(line)

    def wait(self):
        """Waits for the process to end; returns its exit status."""
        return self.proc.wait(timeout=TIMEOUT)

    def signal(self, signum):
        self.proc.send_signal(signum)
        return self.wait()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        """Ends the process if it still runs and removes the temporary directory."""
        if self._control is not None:
            self._control.close()
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def events_until_marker(sim, client):
    """Every event line up to a marker broadcast now: shows what else was broadcast."""
    sim.control("events 1 marker")
    lines = []
    while True:
        line = client.line()
        if line == error_event("marker 1"):
            return lines
        lines.append(line)


def media_file(sim, name):
    """A small stand-in media file in the simulator's temporary folder; its path."""
    path = os.path.join(sim.tmp, name)
    with open(path, "w") as f:
        f.write("media")
    return path


def calls_named(sim, *names):
    """The call log's entries whose name is one of `names`, as (name, args) pairs."""
    out = []
    for line in sim.control("calls"):
        entry = json.loads(line)
        if entry["call"] in names:
            out.append((entry["call"], entry["args"]))
    return out


def event_line(name, payload):
    """The exact event line the engine writes, without its newline."""
    return json.dumps({"method": "event", "params": {name: payload}},
                      separators=(",", ":"), ensure_ascii=False).encode()


def error_event(message):
    return event_line("Error", {"message": message, "recoverable": True})


def wait_subscribed(sim, clients):
    """Returns once every client's connection follows the event broadcast: an idle connection
    subscribes when its task first runs, which a test cannot see, so pings are broadcast until
    each client has received one. Every client's stream is then drained up to a final marker."""
    waiting = set(range(len(clients)))
    deadline = time.monotonic() + TIMEOUT
    while waiting:
        assert time.monotonic() < deadline, "clients never received the broadcast"
        sim.control("events 1 ping")
        ready, _, _ = select.select([clients[i].sock for i in waiting], [], [], 0.1)
        for i in list(waiting):
            if clients[i].sock in ready and clients[i].has_line(0):
                waiting.discard(i)
    sim.control("events 1 subscribed")
    marker = error_event("subscribed 1")
    for c in clients:
        while c.line() != marker:
            pass
