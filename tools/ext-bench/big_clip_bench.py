#!/usr/bin/env python3
"""big-clip-bench: whether the extension's looping renderer keeps pace with a 3840x2160 HEVC 30 fps
clip on two cores. corvane-ext-play plays a 5 s clip in a 3840x2160 window on its own Xvfb, pinned
with `taskset -c 0,1`, across several loop points; its window's _CORVANE_FRAME (frames shown, shown
time) is read every 50 ms. Figures, each a ratio or a span of the same run: frames shown per second
(goal 30), the shown time's lag behind the wall clock at the end, the longest wait between two new
frames (the loop points included), the longest of those that reach from a loop point to half a
second past it (where a new pass starts), and the CPU share of the two cores. Each wait spans two
readings, so a frame interval reads as one to two reading intervals. Run by hand against a release
build, not by ctest:

  cmake --preset release && cmake --build --preset release --target corvane-ext-play
  tools/ext-bench/big_clip_bench.py [--bin build/release/bin] [--seconds 20]
"""
import os
import signal
import subprocess
import sys
import tempfile
import time


from ext_bench import cpu_seconds, parse_arguments
import xvfb  # noqa: E402  (on the path ext_bench set)


CLIP_MS = 5000
LOOP_REACH_MS = 500


def make_clip(folder):
    clip = os.path.join(folder, "testsrc2-2160p30-hevc.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=3840x2160:rate=30", "-t", str(CLIP_MS / 1000), "-c:v", "libx265",
                    "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1",
                    "-pix_fmt", "yuv420p", clip], check=True, timeout=900)
    return clip


def frame(env, window):
    """(frames shown, shown time in ms), or None before the first frame."""
    out = subprocess.run(["xprop", "-id", window, "_CORVANE_FRAME"], env=env, capture_output=True,
                         text=True, timeout=10).stdout
    if "=" not in out:
        return None
    count, shown_ms = (int(v) for v in out.partition("=")[2].split(","))
    return count, shown_ms


def measure(program, clip, env, seconds):
    proc = subprocess.Popen(["taskset", "-c", "0,1", program, clip, "--size", "3840x2160"],
                            env=env, stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        if not line.startswith("window"):
            sys.exit("big-clip-bench: corvane-ext-play did not show its window")
        window = line.split()[1]
        time.sleep(3)  # warm up: the first reads and frames
        samples = []
        cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
        while time.monotonic() - t0 < seconds:
            shown = frame(env, window)
            if shown:
                samples.append((time.monotonic(), *shown))
            time.sleep(0.05)
        cpu = (cpu_seconds(proc.pid) - cpu0) / (time.monotonic() - t0)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            proc.wait(10)
    if len(samples) < 2:
        sys.exit("big-clip-bench: no frames shown")
    (w0, c0, s0), (w1, c1, s1) = samples[0], samples[-1]
    longest, at_loop, since = 0.0, 0.0, samples[0]
    for sample in samples[1:]:
        if sample[1] != since[1]:
            longest = max(longest, sample[0] - since[0])
            if (since[2] - LOOP_REACH_MS) // CLIP_MS != sample[2] // CLIP_MS:
                at_loop = max(at_loop, sample[0] - since[0])
            since = sample
    longest = max(longest, samples[-1][0] - since[0])
    return {"fps": (c1 - c0) / (w1 - w0), "lag_ms": (w1 - w0) * 1000 - (s1 - s0),
            "longest_wait_ms": longest * 1000, "loop_wait_ms": at_loop * 1000, "cpu": cpu}


def main():
    args, program = parse_arguments(__doc__)
    with tempfile.TemporaryDirectory() as folder, xvfb.Xvfb(3840, 2160) as server:
        clip = make_clip(folder)
        r = measure(program, clip, server.env(), args.seconds)
    print(f"frames:  {r['fps']:.1f} per second (goal 30)")
    print(f"lag:     {r['lag_ms']:.0f} ms behind the wall clock after {args.seconds:g} s")
    print(f"waits:   {r['longest_wait_ms']:.0f} ms at the longest between two new frames")
    print(f"loops:   {r['loop_wait_ms']:.0f} ms at the longest across a loop point")
    print(f"cpu:     {r['cpu']:.2f} of a core ({r['cpu'] / 2:.2f} of the two)")


if __name__ == "__main__":
    main()
