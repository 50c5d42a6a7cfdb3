#!/usr/bin/env python3
"""video-bench: the CPU cost of one playing 1080p30 video wallpaper in the engine against the bare
libmpv player mpv-floor, on a 1920x1080 Xvfb, in alternating blocks so that a change in the
machine's load weighs on both alike. Each block starts its player afresh, lets it warm up, then
reads its CPU time from /proc/<pid>/stat. Prints the CPU of both (in cores), their ratio (the goal
is at most 1.1) and the engine's resident memory while the one video plays. Run by hand against a
release build, not by ctest:

  cmake --preset release && cmake --build --preset release --target mpv-floor kestarad
  tools/video-bench/video_bench.py

Without a built kestarad it measures the floor alone.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import xvfb  # noqa: E402

START_TIMEOUT = 60
TICKS = os.sysconf("SC_CLK_TCK")


def fail(message):
    sys.exit(f"video-bench: {message}")


def make_clip(folder):
    clip = os.path.join(folder, "testsrc2-1080p30.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=size=1920x1080:rate=30", "-t", "10", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", clip], check=True, timeout=600)
    return clip


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime and stime


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Floor:
    name = "mpv-floor"

    def __init__(self, bin_dir, env):
        self.program = os.path.join(bin_dir, "mpv-floor")
        self.env = env

    def start(self, clip, _workdir):
        process = subprocess.Popen([self.program, clip], env=self.env, stdout=subprocess.PIPE,
                                   text=True)
        line = process.stdout.readline()
        if not line.startswith("playing "):
            stop(process)
            fail(f"mpv-floor did not play {clip}")
        return process


class Engine:
    name = "kestarad"

    def __init__(self, bin_dir, env):
        self.program = os.path.join(bin_dir, "kestarad")
        self.env = env

    def start(self, clip, workdir):
        home = os.path.join(workdir, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(self.env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_STATE_HOME=os.path.join(home, "state"), KESTARA_VIDEO_ENGINE="mpv")
        sock_path = os.path.join(workdir, "kestarad.sock")
        process = subprocess.Popen([self.program, "--socket", sock_path], env=env)
        sock = self.connect(sock_path, process)
        request = {"id": 1, "method": "apply",
                   "params": {"item": {"path": clip, "kind": "Video"}, "screens": []}}
        sock.sendall(json.dumps(request).encode() + b"\n")
        with sock, sock.makefile("rb") as lines:
            for line in lines:
                reply = json.loads(line)
                if reply.get("id") == 1:
                    break
            else:
                reply = {"ok": False, "error": "the connection ended"}
        if not reply.get("ok"):
            stop(process)
            fail(f"apply failed: {reply.get('error')}")
        return process

    @staticmethod
    def connect(path, process):
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if process.poll() is not None:
                fail(f"kestarad ended with {process.returncode}")
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                return s
            except (FileNotFoundError, ConnectionRefusedError):
                s.close()
                if time.monotonic() > deadline:
                    fail("kestarad did not open its socket")
                time.sleep(0.05)


def block(player, clip, workdir, seconds, warmup):
    """CPU of one block in cores, and the player's RSS at its end in MiB."""
    process = player.start(clip, workdir)
    try:
        time.sleep(warmup)
        cpu0, t0 = cpu_seconds(process.pid), time.monotonic()
        time.sleep(seconds - warmup)
        cpu1, t1 = cpu_seconds(process.pid), time.monotonic()
        if process.poll() is not None:
            fail(f"{player.name} ended during its block")
        return (cpu1 - cpu0) / (t1 - t0), rss_mib(process.pid)
    finally:
        stop(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "bin"),
                        help="the folder holding mpv-floor and kestarad")
    parser.add_argument("--blocks", type=int, default=3, help="blocks of each player")
    parser.add_argument("--seconds", type=float, default=20, help="length of one block")
    parser.add_argument("--warmup", type=float, default=3, help="start of a block not measured")
    args = parser.parse_args()
    if args.seconds <= args.warmup:
        fail("--seconds must be longer than --warmup")

    server = xvfb.start(1920, 1080)
    try:
        env = server.env()
        players = [Floor(args.bin, env)]
        if os.access(os.path.join(args.bin, "kestarad"), os.X_OK):
            players.append(Engine(args.bin, env))
        else:
            print(f"video-bench: no kestarad in {args.bin}; measuring the floor alone")
        with tempfile.TemporaryDirectory(prefix="video-bench-") as workdir:
            clip = make_clip(workdir)
            cpu = {p.name: [] for p in players}
            rss = {p.name: [] for p in players}
            for n in range(args.blocks):
                for player in players:
                    cores, mib = block(player, clip, workdir, args.seconds, args.warmup)
                    cpu[player.name].append(cores)
                    rss[player.name].append(mib)
                    print(f"block {n + 1} {player.name}: {cores:.3f} cores, {mib:.1f} MiB",
                          flush=True)
    finally:
        server.stop()

    mean = {name: sum(values) / len(values) for name, values in cpu.items()}
    for name, value in mean.items():
        print(f"{name}: {value:.3f} cores (mean of {args.blocks} blocks), "
              f"RSS {max(rss[name]):.1f} MiB")
    if "kestarad" in mean:
        ratio = mean["kestarad"] / mean["mpv-floor"]
        print(f"ratio kestarad / mpv-floor: {ratio:.3f} (goal <= 1.1)")


if __name__ == "__main__":
    main()
