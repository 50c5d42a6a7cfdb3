"""Test videos, made once per test run by ffmpeg (the ctest fixture test_media runs this file) in
the build's test-media folder."""
import os
import subprocess
import sys

from binaries import program

# name: ffmpeg arguments after the input options; None for random bytes.
CLIPS = {
    "red.mp4": ["-f", "lavfi", "-i", "color=red:size=160x120:rate=30", "-t", "2",
                "-c:v", "libx264", "-pix_fmt", "yuv420p"],
    "motion.webm": ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-t", "4",
                    "-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "200k"],
    "random.mp4": None,
}


def folder():
    return os.path.normpath(os.path.join(os.path.dirname(program("")), "..", "test-media"))


def path(name):
    """The path of clip `name`; the test_media fixture has made it."""
    return os.path.join(folder(), name)


def make(name, args, out_dir):
    target = os.path.join(out_dir, name)
    if args is None:
        with open(target, "wb") as f:
            f.write(os.urandom(64 * 1024))
        return
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args, target],
                   check=True, timeout=120)


def main():
    os.makedirs(folder(), exist_ok=True)
    for name, args in CLIPS.items():
        make(name, args, folder())
    print("test media in", folder())


if __name__ == "__main__":
    sys.exit(main())
