"""kestara-notify posts a name to every observer in the notification folder; a wrong command line
exits 2 with the usage."""
import os
import socket
import subprocess
import tempfile
import unittest

from binaries import program


class NotifyToolTest(unittest.TestCase):
    def test_post_reaches_an_observer_and_usage_errors_exit_2(self):
        with tempfile.TemporaryDirectory() as runtime:
            os.chmod(runtime, 0o700)
            folder = os.path.join(runtime, "kestara-notify")
            os.mkdir(folder, 0o700)
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as observer:
                observer.bind(os.path.join(folder, f"test.{os.getpid()}.sock"))
                observer.settimeout(5)
                env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
                done = subprocess.run([program("kestara-notify"), "post", "app.corvane.x"],
                                      env=env, capture_output=True, text=True, timeout=10)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(observer.recv(300), b"app.corvane.x")
                for args in ([], ["post"], ["send", "x"], ["post", "a", "b"]):
                    done = subprocess.run([program("kestara-notify"), *args], env=env,
                                          capture_output=True, text=True, timeout=10)
                    self.assertEqual((done.returncode, done.stderr),
                                     (2, "usage: kestara-notify post NAME\n"), args)
                done = subprocess.run([program("kestara-notify"), "post", "n" * 256], env=env,
                                      capture_output=True, text=True, timeout=10)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.startswith("kestara-notify: "), done.stderr)


if __name__ == "__main__":
    unittest.main()
