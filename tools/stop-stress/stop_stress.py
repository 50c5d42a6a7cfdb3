#!/usr/bin/env python3
"""How long kestarad takes to stop right after a pause, on a busy machine. Each round starts an
engine on a private Xvfb split into two screens, plays one clip on both (one pipeline), pauses,
waits a moment and sends SIGTERM, then times the exit. The engine and busy loops beside it share
two cores (taskset), so the stop races the pause's work the way a loaded machine makes it.

    tools/stop-stress/stop_stress.py [--rounds 50] [--cpus 6,7] [--busy 2] [--delay 1]

Programs come from KESTARA_BIN_DIR, else build/dev/bin. The cores are by default the last two
this process may use. An engine that has not exited after --hang seconds gets its threads dumped
with gdb into the report folder and is killed. Prints one line per round and the figures; exits 1
when any round failed, overran its stop or took longer than --limit (the engine's stop budget).
tests/e2e/kestarad_stop_test.py runs a few rounds of it.
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import xvfb  # noqa: E402

BIN_DIR = os.environ.get("KESTARA_BIN_DIR") or os.path.join(ROOT, "build", "dev", "bin")
STAGE_LINE = "KESTARA_SLO create_stages_ms"


class Client:
    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.pending = b""
        self.next_id = 0

    def call(self, method, params=None):
        self.next_id += 1
        frame = {"id": self.next_id, "method": method}
        if params is not None:
            frame["params"] = params
        self.sock.sendall(json.dumps(frame).encode() + b"\n")
        while True:
            while b"\n" not in self.pending:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError(f"the engine closed the connection during {method}")
                self.pending += chunk
            line, _, self.pending = self.pending.partition(b"\n")
            value = json.loads(line)
            if value.get("method") != "event":
                if not value.get("ok"):
                    raise RuntimeError(f"{method}: {value}")
                return value.get("result")

    def close(self):
        self.sock.close()


def make_clip(folder):
    """Red then blue, half a second each, H.264 in MP4: the primary road plays it."""
    path = os.path.join(folder, "flip.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "color=red:size=160x120:rate=30:duration=0.5",
                    "-f", "lavfi", "-i", "color=blue:size=160x120:rate=30:duration=0.5",
                    "-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]",
                    "-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv420p", path],
                   check=True, timeout=120)
    return path


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.05)


def dump_threads(pid, path):
    with open(path, "w") as out:
        subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                       timeout=120)


def one_round(n, args, display, clip, report):
    tmp = tempfile.mkdtemp(prefix="kestara-stop-")
    runtime = os.path.join(tmp, "run")
    os.mkdir(runtime, 0o700)
    data = os.path.join(tmp, ".local", "share", "kestara")
    os.makedirs(data)
    # No smart pause: the busy loops must not pause the wallpaper on their own.
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"pause_on_busy": False, "idle_minutes": 0, "pause_on_battery_pct": 0}, f)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and not k.startswith("KESTARA_")}
    env.update(HOME=tmp, XDG_RUNTIME_DIR=runtime, DISPLAY=display,
               GST_REGISTRY=os.path.join(tempfile.gettempdir(),
                                         f"kestara-gst-registry-{os.getuid()}.bin"))
    sock = os.path.join(tmp, "kestarad.sock")
    err_path = os.path.join(tmp, "stderr.txt")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen(["taskset", "-c", args.cpus, os.path.join(BIN_DIR, "kestarad"),
                                 "--socket", sock], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)

    def stderr():
        with open(err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    try:
        def serving():
            if proc.poll() is not None:
                raise RuntimeError(f"kestarad ended with {proc.returncode}: {stderr()[-2000:]}")
            try:
                Client(sock, 1).close()
                return True
            except OSError:
                return False

        wait_until(serving, 60, "the engine to serve")
        client = Client(sock, 60)
        client.call("apply", {"item": {"path": clip, "kind": "Video"}, "screens": []})
        wait_until(lambda: STAGE_LINE in stderr(), 30, "the clip to play")
        time.sleep(args.play)
        client.call("pause")
        time.sleep(args.delay if args.jitter == 0
                   else random.uniform(args.delay - args.jitter, args.delay + args.jitter))
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(timeout=args.hang)
        except subprocess.TimeoutExpired:
            dump = os.path.join(report, f"round-{n}-threads.txt")
            dump_threads(proc.pid, dump)
            shutil.copy(err_path, os.path.join(report, f"round-{n}-stderr.txt"))
            proc.kill()
            proc.wait()
            return None, f"no exit within {args.hang} s; threads in {dump}"
        took = time.monotonic() - sent
        client.close()
        overran = [line for line in stderr().splitlines() if "overran" in line]
        if status != 0 or took > args.limit or overran:
            shutil.copy(err_path, os.path.join(report, f"round-{n}-stderr.txt"))
        if status != 0:
            return took, f"exit status {status}"
        return took, "; ".join(overran)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def parse(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=50)
    last_two = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-2:])
    parser.add_argument("--cpus", default=last_two, help="the two cores for taskset")
    parser.add_argument("--busy", type=int, default=2, help="busy loops beside the engine")
    parser.add_argument("--play", type=float, default=0.5, help="seconds played before the pause")
    parser.add_argument("--delay", type=float, default=1.0, help="seconds from pause to SIGTERM")
    parser.add_argument("--jitter", type=float, default=0.0, help="± seconds around --delay")
    parser.add_argument("--limit", type=float, default=10.0, help="the longest exit allowed")
    parser.add_argument("--hang", type=float, default=30.0, help="when a stop counts as hung")
    parser.add_argument("--report", default=None, help="folder for dumps (default: a new one)")
    return parser.parse_args(argv)


def stress(args):
    """Runs the rounds; answers the exit times, the failed rounds (round, time or None for a hang,
    note) and the report folder."""
    report = args.report or tempfile.mkdtemp(prefix="kestara-stop-stress-")
    os.makedirs(report, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="kestara-stop-clip-")
    clip = make_clip(folder)
    server = xvfb.start(1280, 360)
    busy = [subprocess.Popen(["taskset", "-c", args.cpus, "sh", "-c", "while :; do :; done"])
            for _ in range(args.busy)]
    times, failures = [], []
    try:
        for name, geometry, output in (("left", "640/170x360/95+0+0", "screen"),
                                       ("right", "640/170x360/95+640+0", "none")):
            subprocess.run(["xrandr", "--setmonitor", name, geometry, output], env=server.env(),
                           check=True, timeout=10)
        for n in range(1, args.rounds + 1):
            try:
                took, note = one_round(n, args, server.display, clip, report)
            except RuntimeError as error:
                took, note = None, f"round broken: {error}"
            if took is not None:
                times.append(took)
            if took is None or took > args.limit or note:
                failures.append((n, took, note))
            shown = "hung" if took is None else f"{took:.3f} s"
            print(f"round {n}: {shown}{'  ' + note if note else ''}", flush=True)
    finally:
        for p in busy:
            p.kill()
            p.wait()
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return times, failures, report


def main():
    args = parse()
    times, failures, report = stress(args)
    if times:
        print(f"exits: {len(times)} of {args.rounds}; max {max(times):.3f} s, "
              f"median {statistics.median(times):.3f} s, mean {statistics.mean(times):.3f} s")
    print(f"report folder: {report}")
    for n, took, note in failures:
        print(f"FAILED round {n}: {'hung' if took is None else f'{took:.3f} s'} {note}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
