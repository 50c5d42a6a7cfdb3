"""A private Xvfb for one test: started with -displayfd on a free display (320x240x24, no TCP) and
stopped with the test, so tests running in parallel never draw on one root. -noreset keeps the
server's settings (xset's) when its last client leaves. A missing Xvfb fails the test; it never
skips.

The server runs under a small shell that holds the read end of a pipe whose write end only this
process has: when the test ends in any way (stop(), an exception, SIGKILL, ctest's timeout), the
pipe closes and the shell stops the server. -noreset turns off the server's own end with its last
client, so nothing else would.

    with xvfb.Xvfb() as server:
        env = server.env()
"""
import os
import select
import subprocess
import time

TIMEOUT = 20.0

# `sh -c TIED xvfb FD ARGS...` runs Xvfb with ARGS, writing its display number to FD (which the
# shell then lets go of), and stops it when standard input closes or the shell is signalled.
TIED = ('fd=$1; shift; Xvfb -displayfd "$fd" "$@" </dev/null & x=$!; eval "exec $fd>&-"; '
        'trap \'kill $x\' INT TERM HUP; read -r _; kill $x 2>/dev/null; wait $x')


class Xvfb:
    def __init__(self, width=320, height=240, depth=24):
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["sh", "-c", TIED, "xvfb", str(write_end), "-screen", "0",
                 f"{width}x{height}x{depth}", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        finally:
            os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise AssertionError("Xvfb did not name its display")
                chunk = os.read(read_end, 32)
                if not chunk:
                    raise AssertionError("Xvfb ended before naming its display")
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def env(self, base=None):
        """`base` (the test's environment by default) with DISPLAY set to this server."""
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        return env

    def stop(self):
        """Ends the server and waits for it; idempotent."""
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start(width=320, height=240, depth=24):
    """A running server with one screen of the given size; stop it with stop()."""
    return Xvfb(width, height, depth)
