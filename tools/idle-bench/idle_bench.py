#!/usr/bin/env python3
"""What the idle engine costs: the release kestarad with no wallpaper, once under its own Xvfb and
once without a display. For each run it waits until the engine serves, lets it settle, reads its
resident memory (VmRSS) and then measures the CPU time it uses over a window.

    cmake --preset release && cmake --build --preset release
    tools/idle-bench/idle_bench.py [--settle 10] [--window 60]

Programs come from KESTARA_BIN_DIR, else build/release/bin. Goal: at most 15 MB and about 0 % CPU
(the main thread wakes once a second).
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import xvfb  # noqa: E402

BIN_DIR = os.environ.get("KESTARA_BIN_DIR") or os.path.join(ROOT, "build", "release", "bin")
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def wait_serving(path, proc, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"kestarad ended with {proc.returncode}")
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(path)
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("kestarad did not serve")


def measure(display, settle, window):
    tmp = tempfile.mkdtemp(prefix="kestara-idle-")
    runtime = os.path.join(tmp, "run")
    os.mkdir(runtime, 0o700)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "DISPLAY"}
    env.update(HOME=tmp, XDG_RUNTIME_DIR=runtime)
    if display:
        env["DISPLAY"] = display
    path = os.path.join(tmp, "kestarad.sock")
    proc = subprocess.Popen([os.path.join(BIN_DIR, "kestarad"), "--socket", path], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        wait_serving(path, proc)
        time.sleep(settle)
        rss = rss_kib(proc.pid)
        before, started = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(window)
        used, elapsed = cpu_seconds(proc.pid) - before, time.monotonic() - started
        return rss, 100.0 * used / elapsed
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--settle", type=float, default=10, help="seconds before measuring")
    parser.add_argument("--window", type=float, default=60, help="seconds of CPU measurement")
    args = parser.parse_args()
    print(f"{'run':<12} {'VmRSS MB':>9} {'CPU %':>8}")
    with xvfb.Xvfb() as server:
        rss, cpu = measure(server.display, args.settle, args.window)
    print(f"{'Xvfb':<12} {rss / 1024:>9.1f} {cpu:>8.3f}")
    rss, cpu = measure(None, args.settle, args.window)
    print(f"{'no display':<12} {rss / 1024:>9.1f} {cpu:>8.3f}")


if __name__ == "__main__":
    main()
