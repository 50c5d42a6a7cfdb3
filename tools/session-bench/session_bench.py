#!/usr/bin/env python3
"""session-bench: the get_state round trip of the engine session on one persistent connection,
against a bare line-echo server on a Unix socket as the floor, measured in the same run by the same
client code, in alternating blocks so that a change in the machine's load during the run weighs on
both alike. Prints p50 and p99 of both and their ratios. Run by hand against a release build,
not by ctest:

  cmake --preset release && cmake --build --preset release --target kestarad-sim
  tools/session-bench/session_bench.py
"""
import argparse
import os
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

    def run(self, count, keep=True):
        for _ in range(count):
            start = time.perf_counter_ns()
            self.sock.sendall(self.line)
            reply = self.reader.readline()
            elapsed = time.perf_counter_ns() - start
            if not reply.endswith(b"\n"):
                sys.exit("session-bench: the connection ended")
            if keep:
                self.times.append(elapsed)


def percentile(sorted_times, p):
    return sorted_times[min(len(sorted_times) - 1, int(len(sorted_times) * p / 100))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin",
                        help="the folder holding kestarad-sim")
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--warmup", type=int, default=500)
    parser.add_argument("--block", type=int, default=1000,
                        help="round trips on one connection before switching to the other")
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="kestara-bench-")
    procs = []
    try:
        echo_path = os.path.join(tmp, "echo.sock")
        echo = subprocess.Popen([sys.executable, "-c", ECHO_SERVER, echo_path])
        procs.append(echo)
        engine_path = os.path.join(tmp, "kestarad.sock")
        engine = subprocess.Popen([os.path.join(args.bin, "kestarad-sim"), "--socket", engine_path],
                                  env=dict(os.environ, HOME=tmp), stderr=subprocess.DEVNULL)
        procs.append(engine)

        request = b'{"id":1,"method":"get_state"}\n'
        with connect(echo_path, echo) as e, connect(engine_path, engine) as g:
            clients = [Client(e, request), Client(g, request)]
            for client in clients:
                client.run(args.warmup, keep=False)
            for done in range(0, args.count, args.block):
                for client in clients:
                    client.run(min(args.block, args.count - done))
            floor, session = (sorted(client.times) for client in clients)

        print(f"{'':24}{'p50 us':>10}{'p99 us':>10}")
        for name, times in (("line echo (floor)", floor), ("get_state", session)):
            print(f"{name:24}{percentile(times, 50) / 1000:10.1f}{percentile(times, 99) / 1000:10.1f}")
        print(f"{'ratio':24}{percentile(session, 50) / percentile(floor, 50):10.2f}"
              f"{percentile(session, 99) / percentile(floor, 99):10.2f}")
    finally:
        for proc in procs:
            proc.terminate()
            proc.wait(timeout=30)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
