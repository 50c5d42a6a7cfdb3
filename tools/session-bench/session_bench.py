#!/usr/bin/env python3
"""session-bench: the get_state round trip of the engine session on one persistent connection,
against a bare line-echo server on a Unix socket as the floor and mpv's JSON IPC (`get_property`,
a peer that also hands each request from a client thread to its core thread), measured in the same
run by the same client code, in alternating blocks so that a change in the machine's load during
the run weighs on all alike. Prints p50 and p99 of each and their ratios to the floor. Then
measures get_system on a second connection while a get_state waits 2 s on the main thread
(`main-delay 2000`): it must not wait for the session. Run by hand against a release build, not by
ctest (mpv from scripts/bootstrap):

  cmake --preset release && cmake --build --preset release --target kestarad-sim
  tools/session-bench/session_bench.py            # or under taskset -c 0,1 for two cores
"""
import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ECHO_SERVER = """
import socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(1)
conn, _ = listener.accept()
for line in conn.makefile("rb"):
    conn.sendall(line)
"""


MPV = ["mpv", "--idle", "--no-config", "--no-terminal", "--input-ipc-server={}"]
# Lines that announce something rather than answer: the engine's events and mpv's.
EVENT_PREFIXES = (b'{"method":"event"', b'{"event"')


def connect(path, proc, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        if proc.poll() is not None:
            sys.exit(f"session-bench: {proc.args[0]} ended with {proc.returncode}")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except (FileNotFoundError, ConnectionRefusedError):
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


class Client:
    """One persistent connection that times its round trips."""

    def __init__(self, sock, line):
        self.sock = sock
        self.reader = sock.makefile("rb")
        self.line = line
        self.times = []

    def reply(self):
        while True:
            line = self.reader.readline()
            if not line.endswith(b"\n"):
                sys.exit("session-bench: the connection ended")
            if not line.startswith(EVENT_PREFIXES):
                return line

    def run(self, count, keep=True):
        for _ in range(count):
            start = time.perf_counter_ns()
            self.sock.sendall(self.line)
            self.reply()
            elapsed = time.perf_counter_ns() - start
            if keep:
                self.times.append(elapsed)


def percentile(sorted_times, p):
    return sorted_times[min(len(sorted_times) - 1, int(len(sorted_times) * p / 100))]


def control(sock, command):
    """One simulator control command; fails unless it answers ok."""
    sock.sendall(command.encode() + b"\n")
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit("session-bench: the control connection ended")
        answer += chunk
    if answer != b"ok\n":
        sys.exit(f"session-bench: control {command!r}: {answer.decode().strip()}")


def system_while_blocked(engine_path, engine, control_sock, rounds, per_round):
    """get_system round trips on one connection while another's get_state waits on the main
    thread; each round checks that the get_state is still waiting when its get_system calls end."""
    control(control_sock, "main-delay 2000")
    with connect(engine_path, engine) as blocked, connect(engine_path, engine) as s:
        waiting = Client(blocked, b'{"id":1,"method":"get_state"}\n')
        system = Client(s, b'{"id":2,"method":"get_system"}\n')
        for _ in range(rounds):
            blocked.sendall(waiting.line)
            time.sleep(0.1)  # the get_state reaches its locked section and waits there
            system.run(per_round)
            if select.select([blocked], [], [], 0)[0]:
                sys.exit("session-bench: get_state was answered before get_system was measured")
            waiting.reply()
    control(control_sock, "main-delay 0")
    return sorted(system.times)


def row(name, times, floor=None):
    line = f"{name:28}{percentile(times, 50) / 1000:10.1f}{percentile(times, 99) / 1000:10.1f}"
    if floor:
        line += (f"{percentile(times, 50) / percentile(floor, 50):10.2f}"
                 f"{percentile(times, 99) / percentile(floor, 99):10.2f}")
    print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin",
                        help="the folder holding kestarad-sim")
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--warmup", type=int, default=500)
    parser.add_argument("--block", type=int, default=1000,
                        help="round trips on one connection before switching to the next")
    parser.add_argument("--blocked-rounds", type=int, default=10,
                        help="get_state requests held by main-delay 2000, each for 100 get_system")
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="kestara-bench-")
    procs = []
    try:
        echo_path = os.path.join(tmp, "echo.sock")
        echo = subprocess.Popen([sys.executable, "-c", ECHO_SERVER, echo_path])
        procs.append(echo)
        mpv_path = os.path.join(tmp, "mpv.sock")
        mpv = subprocess.Popen([word.format(mpv_path) for word in MPV],
                               env=dict(os.environ, HOME=tmp), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(mpv)
        engine_path = os.path.join(tmp, "kestarad.sock")
        control_path = os.path.join(tmp, "control.sock")
        engine = subprocess.Popen([os.path.join(args.bin, "kestarad-sim"), "--socket", engine_path,
                                   "--control", control_path],
                                  env=dict(os.environ, HOME=tmp), stderr=subprocess.DEVNULL)
        procs.append(engine)

        request = b'{"id":1,"method":"get_state"}\n'
        with connect(echo_path, echo) as e, connect(mpv_path, mpv) as m, \
                connect(engine_path, engine) as g:
            clients = [Client(e, request), Client(m, b'{"command":["get_property","volume"]}\n'),
                       Client(g, request)]
            for client in clients:
                client.run(args.warmup, keep=False)
            for done in range(0, args.count, args.block):
                for client in clients:
                    client.run(min(args.block, args.count - done))
            floor, peer, session = (sorted(client.times) for client in clients)
        with connect(control_path, engine) as c:
            blocked = system_while_blocked(engine_path, engine, c, args.blocked_rounds, 100)

        print(f"{'':28}{'p50 us':>10}{'p99 us':>10}{'p50 x':>10}{'p99 x':>10}")
        row("line echo (floor)", floor)
        row("mpv get_property", peer, floor)
        row("get_state", session, floor)
        row("get_system, get_state held", blocked)
    finally:
        for proc in procs:
            proc.terminate()
            proc.wait(timeout=30)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
