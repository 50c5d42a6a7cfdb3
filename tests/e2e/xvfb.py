"""A private X server for one test: Xvfb on a display number it picks itself (-displayfd)."""
import os
import select
import subprocess

START_TIMEOUT = 20


class Xvfb:
    def __init__(self, process, display):
        self.process = process
        self.display = display

    def env(self, base=None):
        """`base` (the test's environment by default) with DISPLAY set to this server."""
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        return env

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start(width=320, height=240, depth=24):
    """Starts Xvfb with one screen of the given size; returns it once it accepts clients."""
    read_fd, write_fd = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x{depth}",
         "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    try:
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], START_TIMEOUT)
            chunk = os.read(read_fd, 16) if ready else b""
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    except BaseException:
        process.kill()
        process.wait()
        raise
    finally:
        os.close(read_fd)
    return Xvfb(process, ":" + number.decode().strip())
