#!/usr/bin/env python3
"""video-bench: the CPU cost of playing 1080p30 video wallpapers in the engine against the bare
libmpv player mpv-floor, in alternating blocks so that a change in the machine's load weighs on all
alike. Each block starts its player afresh, lets it warm up, then reads its CPU time from
/proc/<pid>/stat. Run by hand against a release build, not by ctest:

  cmake --preset release && cmake --build --preset release --target mpv-floor kestarad x-probe
  tools/video-bench/video_bench.py [--case one-screen|two-screens]

one-screen (the default): a 1920x1080 Xvfb; the engine plays the clip through libmpv. Prints the
CPU of both (in cores), their ratio (the goal is at most 1.1) and the engine's resident memory.
Without a built kestarad it measures the floor alone.

two-screens: a 3840x1080 Xvfb split into two 1920x1080 RandR monitors. (a) mpv-floor shows the
clip on one screen (a 1920x1080 Xvfb of its own: the floor covers its whole display); (b) the
engine under Auto plays it on both screens (one decode through the primary road); (c) the engine
with KESTARA_VIDEO_ENGINE=mpv on both, for reference. Each engine block starts with an empty home,
so there is no saved wallpaper to restore. Prints each one's CPU, (b)/(a) with the goal at most
0.25, the time from start to the first frame (from spawn for the floor, from sending `apply` to a
serving engine for the engine; until x-probe, sampling the first screen's centre every 10 ms from
before the start, sees a picture of the clip: neither the root's colour nor the black both players
show before their first picture) with the goal (b) <= (a), and the engine's RSS for (b) and (c).
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import xvfb  # noqa: E402

START_TIMEOUT = 60
TICKS = os.sysconf("SC_CLK_TCK")
ROOT_COLOUR = "#204060"  # the bare root, told apart from any picture of the clip
ROOT_RGB = (0x20, 0x40, 0x60)
BLACK = (0, 0, 0)  # what both players show before their first picture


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
        started = time.monotonic()
        process = subprocess.Popen([self.program, clip], env=self.env, stdout=subprocess.PIPE,
                                   text=True)
        line = process.stdout.readline()
        if not line.startswith("playing "):
            stop(process)
            fail(f"mpv-floor did not play {clip}")
        return process, started


class Engine:
    def __init__(self, bin_dir, env, name="kestarad", choice="mpv"):
        self.program = os.path.join(bin_dir, "kestarad")
        self.env = env
        self.name = name
        self.choice = choice  # KESTARA_VIDEO_ENGINE; None: Auto

    def start(self, clip, workdir):
        # Emptied: a wallpaper saved by an earlier block would be restored at the start, before
        # the apply. At one path, as a user's home stays put: GStreamer writes its registry anew
        # when the user's plugin folder moves.
        home = os.path.join(workdir, "home")
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(os.path.join(home, "data", "kestara"))
        # No smart pause: the bench's own load must not pause the wallpapers it measures.
        with open(os.path.join(home, "data", "kestara", "config.json"), "w") as f:
            json.dump({"pause_on_busy": False, "idle_minutes": 0, "pause_on_battery_pct": 0}, f)
        env = dict(self.env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_STATE_HOME=os.path.join(home, "state"),
                   GST_REGISTRY=os.path.join(workdir, "gst-registry.bin"))
        env.pop("KESTARA_VIDEO_ENGINE", None)
        if self.choice:
            env["KESTARA_VIDEO_ENGINE"] = self.choice
        sock_path = os.path.join(workdir, "kestarad.sock")
        process = subprocess.Popen([self.program, "--socket", sock_path], env=env,
                                   stderr=subprocess.DEVNULL)
        sock = self.connect(sock_path, process)
        started = time.monotonic()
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
        if not reply.get("ok") or not reply.get("result", {}).get("applied"):
            stop(process)
            fail(f"apply failed: {reply}")
        return process, started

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


class FirstPicture(threading.Thread):
    """Samples the root window's pixel at (x, y) through x-probe every 10 ms, from before a player
    starts until a picture of the clip shows there. The sample leaves out the pointer, which a
    fresh server puts at its centre."""

    def __init__(self, bin_dir, env, x, y):
        super().__init__(daemon=True)
        self.command = [os.path.join(bin_dir, "x-probe"), "pixel", str(x), str(y)]
        self.env = env
        self.at = None  # the monotonic time of the first sample showing the picture
        self.start()

    def run(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            out = subprocess.run(self.command, env=self.env, capture_output=True, text=True,
                                 check=True, timeout=10).stdout
            if tuple(int(value) for value in out.split()) not in (ROOT_RGB, BLACK):
                self.at = time.monotonic()
                return
            time.sleep(0.01)

    def seconds_after(self, started):
        self.join()
        if self.at is None:
            fail("no first frame")
        return self.at - started


def block(player, clip, workdir, args, centre=None):
    """CPU of one block in cores, the player's RSS at its end in MiB and, when `centre` is
    given, the seconds to its first frame there."""
    subprocess.run(["xsetroot", "-solid", ROOT_COLOUR], env=player.env, check=True, timeout=10)
    watch = FirstPicture(args.bin, player.env, *centre) if centre else None
    process, started = player.start(clip, workdir)
    try:
        first = watch.seconds_after(started) if watch else None
        time.sleep(max(0.0, args.warmup - (time.monotonic() - started)))
        cpu0, t0 = cpu_seconds(process.pid), time.monotonic()
        time.sleep(args.seconds - args.warmup)
        cpu1, t1 = cpu_seconds(process.pid), time.monotonic()
        if process.poll() is not None:
            fail(f"{player.name} ended during its block")
        return (cpu1 - cpu0) / (t1 - t0), rss_mib(process.pid), first
    finally:
        stop(process)


def measure(players, clip, workdir, args, centre=None):
    cpu = {p.name: [] for p in players}
    rss = {p.name: [] for p in players}
    first = {p.name: [] for p in players}
    for n in range(args.blocks):
        for player in players:
            cores, mib, seconds = block(player, clip, workdir, args, centre)
            cpu[player.name].append(cores)
            rss[player.name].append(mib)
            first[player.name].append(seconds)
            shown = f", first frame {seconds * 1000:.0f} ms" if seconds is not None else ""
            print(f"block {n + 1} {player.name}: {cores:.3f} cores, {mib:.1f} MiB{shown}",
                  flush=True)
    return cpu, rss, first


def one_screen(args, workdir, clip):
    server = xvfb.start(1920, 1080)
    try:
        env = server.env()
        players = [Floor(args.bin, env)]
        if os.access(os.path.join(args.bin, "kestarad"), os.X_OK):
            players.append(Engine(args.bin, env))
        else:
            print(f"video-bench: no kestarad in {args.bin}; measuring the floor alone")
        cpu, rss, _ = measure(players, clip, workdir, args)
    finally:
        server.stop()
    mean = {name: sum(values) / len(values) for name, values in cpu.items()}
    for name, value in mean.items():
        print(f"{name}: {value:.3f} cores (mean of {args.blocks} blocks), "
              f"RSS {max(rss[name]):.1f} MiB")
    if "kestarad" in mean:
        ratio = mean["kestarad"] / mean["mpv-floor"]
        print(f"ratio kestarad / mpv-floor: {ratio:.3f} (goal <= 1.1)")


def two_screens(args, workdir, clip):
    single = xvfb.start(1920, 1080)
    double = xvfb.start(3840, 1080)
    try:
        for name, geometry, output in (("left", "1920/508x1080/286+0+0", "screen"),
                                       ("right", "1920/508x1080/286+1920+0", "none")):
            subprocess.run(["xrandr", "--setmonitor", name, geometry, output], env=double.env(),
                           check=True, timeout=10, stdout=subprocess.DEVNULL)
        players = [Floor(args.bin, single.env()),
                   Engine(args.bin, double.env(), "kestarad-auto", None),
                   Engine(args.bin, double.env(), "kestarad-mpv", "mpv")]
        cpu, rss, first = measure(players, clip, workdir, args, centre=(960, 540))
    finally:
        double.stop()
        single.stop()
    mean = {name: sum(values) / len(values) for name, values in cpu.items()}
    median_first = {name: sorted(values)[len(values) // 2] for name, values in first.items()}
    labels = {"mpv-floor": "(a) mpv-floor, one screen", "kestarad-auto": "(b) kestarad Auto, two "
              "screens", "kestarad-mpv": "(c) kestarad mpv, two screens"}
    for name, value in mean.items():
        rss_text = "" if name == "mpv-floor" else f", RSS {max(rss[name]):.1f} MiB"
        print(f"{labels[name]}: {value:.3f} cores (mean of {args.blocks} blocks), first frame "
              f"{median_first[name] * 1000:.0f} ms (median){rss_text}")
    print(f"ratio (b)/(a): {mean['kestarad-auto'] / mean['mpv-floor']:.3f} (goal <= 0.25)")
    print(f"first frame (b) {median_first['kestarad-auto'] * 1000:.0f} ms, (a) "
          f"{median_first['mpv-floor'] * 1000:.0f} ms (goal (b) <= (a))")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "bin"),
                        help="the folder holding mpv-floor and kestarad")
    parser.add_argument("--case", choices=("one-screen", "two-screens"), default="one-screen")
    parser.add_argument("--blocks", type=int, default=3, help="blocks of each player")
    parser.add_argument("--seconds", type=float, default=20, help="length of one block")
    parser.add_argument("--warmup", type=float, default=3, help="start of a block not measured")
    args = parser.parse_args()
    if args.seconds <= args.warmup:
        fail("--seconds must be longer than --warmup")
    with tempfile.TemporaryDirectory(prefix="video-bench-") as workdir:
        clip = make_clip(workdir)
        (two_screens if args.case == "two-screens" else one_screen)(args, workdir, clip)


if __name__ == "__main__":
    main()
