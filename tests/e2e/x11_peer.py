"""x11-peer on a test's display: another X client that opens windows, holds key grabs and sets
the desktop picture, one command per line, stopped at the test's cleanup."""
import subprocess

import binaries
from simlib import TIMEOUT

PEER = binaries.program("x11-peer")


class Peer:
    def __init__(self, test, env):
        self.proc = subprocess.Popen([PEER], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)

    def command(self, line):
        """The peer's answer line as it stands ("ok …" or "error: …")."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def say(self, line):
        """What follows "ok" in the answer; any other answer fails the test."""
        answer = self.command(line)
        assert answer.startswith("ok"), f"{line}: {answer}"
        return answer[3:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(TIMEOUT)
        self.proc.stdout.close()
