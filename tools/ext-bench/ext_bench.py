#!/usr/bin/env python3
"""ext-bench: what the extension's looping renderer costs, through corvane-ext-play on a 1920x1080
Xvfb playing a 1920x1080 30 fps clip in a window: the CPU share of one core while it plays (goal
below 0.35 in a release build) and while it is paused (below 0.01), and the growth of its resident
memory over a long stretch of looping (below 5%). Each figure is a ratio of two readings of the
same run (CPU seconds over wall seconds, the late minute's peak memory over the early minute's). Run by hand against a
release build, not by ctest:

  cmake --preset release && cmake --build --preset release --target corvane-ext-play
  tools/ext-bench/ext_bench.py [--bin build/release/bin] [--seconds 20] [--minutes 10]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import xvfb  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_bytes(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE


def make_clip(folder):
    clip = os.path.join(folder, "testsrc2-1080p30.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=30", "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    clip], check=True, timeout=600)
    return clip


class Player:
    def __init__(self, program, clip, env, *extra):
        self.proc = subprocess.Popen([program, clip, "--size", "1920x1080", *extra], env=env,
                                     stdout=subprocess.PIPE, text=True)
        if not self.proc.stdout.readline().startswith("window"):
            self.stop()
            sys.exit("ext-bench: corvane-ext-play did not show its window")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)


def cpu_share(program, clip, env, seconds, *extra):
    player = Player(program, clip, env, *extra)
    try:
        time.sleep(3)  # warm up: the first reads and the first frames
        cpu0, t0 = cpu_seconds(player.proc.pid), time.monotonic()
        time.sleep(seconds)
        return (cpu_seconds(player.proc.pid) - cpu0) / (time.monotonic() - t0)
    finally:
        player.stop()


def memory_growth(program, clip, env, minutes):
    """Late peak over early peak, minus 1: the resident size swings by a few percent within each
    pass through the clip, so each end is the largest of a minute of readings 2 s apart."""
    player = Player(program, clip, env)
    try:
        time.sleep(20)  # a full pass and more, so the early minute holds every buffer

        def peak():
            readings = []
            for _ in range(30):
                readings.append(rss_bytes(player.proc.pid))
                time.sleep(2)
            return max(readings)
        early = peak()
        time.sleep(max(minutes * 60 - 120, 0))
        return peak() / early - 1, early
    finally:
        player.stop()


def parse_arguments(doc, *extra):
    """The options (--bin, --seconds, then `extra` as (name, default, help)) and the player."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "bin"))
    parser.add_argument("--seconds", type=float, default=20, help="length of each CPU reading")
    for name, default, text in extra:
        parser.add_argument(name, type=float, default=default, help=text)
    args = parser.parse_args()
    program = os.path.join(args.bin, "corvane-ext-play")
    if not os.path.exists(program):
        sys.exit(f"{program} is not built")
    return args, program


def main():
    args, program = parse_arguments(__doc__, ("--minutes", 10, "length of the memory reading"))
    with tempfile.TemporaryDirectory() as folder, xvfb.Xvfb(1920, 1080) as server:
        clip = make_clip(folder)
        env = server.env()
        playing = cpu_share(program, clip, env, args.seconds)
        print(f"playing: {playing:.3f} of a core (goal < 0.35)", flush=True)
        paused = cpu_share(program, clip, env, args.seconds, "--paused")
        print(f"paused:  {paused:.4f} of a core (goal < 0.01)", flush=True)
        growth, early = memory_growth(program, clip, env, args.minutes)
        print(f"memory:  {growth * 100:+.2f}% over {args.minutes:g} min from {early / 2**20:.1f} MiB (goal < 5%)")


if __name__ == "__main__":
    main()
