"""What the end-to-end tests read off an X screen: a pixel of the root window (x-probe), and a
polling wait with a deadline."""
import subprocess
import time

from binaries import program

TIMEOUT = 30


def pixel(env, x, y):
    """(R, G, B) of the root window's pixel at (x, y) on the display of `env`."""
    out = subprocess.run([program("x-probe"), "pixel", str(x), str(y)], env=env,
                         capture_output=True, text=True, timeout=10, check=True).stdout
    return tuple(int(v) for v in out.split())


def wait_for(check, what, timeout=TIMEOUT):
    """The first true value of check(), polled every 0.1 s; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")
