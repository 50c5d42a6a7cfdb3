"""The engine's "Open Corvane" on its own Xvfb, with the desktop app built beside it: the panel's
bar pressed with the pointer starts kestara-ui next to the engine, and once its window is closed
the bar and Ctrl+O bring the same app's window back through its gate."""
import os
import signal
import subprocess
import unittest

from app_window_test import send_close_request
from applib import send_to_gate, wait_for
from binaries import program
from kestarad_tray_test import Tray
from simlib import TIMEOUT


class OpenAppTest(unittest.TestCase):
    """The engine and kestara-ui side by side in the build's bin folder, as scripts/run starts
    them. The app gets the engine's environment: its HOME, runtime directory and display."""

    def test_open_corvane_starts_the_app_beside_the_engine_and_then_reopens_it(self):
        homes = []
        self.addCleanup(lambda: homes and kill_world(homes[0]))  # after the engine stopped
        tray = Tray(self, height=1024, default_socket=True, env={"NO_AT_BRIDGE": "1"})
        homes.append(tray.engine.home)
        self.addCleanup(self.quit_app, tray)
        tray.wait_line("kestarad: tray icon docked")
        self.assertEqual(self.apps(tray, "kestara-ui"), [])

        x, y, _, _, _ = tray.open_panel()
        tray.click(x + 200, y + 302)  # the "Open Corvane" bar
        window = wait_for(lambda: self.app_window(tray), "the app's window", timeout=60)
        app = self.apps(tray, "kestara-ui")
        self.assertEqual(len(app), 1, app)
        self.assertEqual(parents()[app[0]], tray.engine.proc.pid, "the engine started it")

        # Closed, the window only hides; each open brings the same app's window back: once with
        # the pointer, once with Ctrl+O.
        for press in ("pointer", "ctrl+o"):
            send_close_request(tray.server.display, int(window))
            wait_for(lambda: not self.app_window(tray), "the window to hide")
            x, y, _, _, _ = tray.open_panel()
            if press == "pointer":
                tray.click(x + 200, y + 302)
            else:
                tray.key("ctrl+o")
            self.assertEqual(wait_for(lambda: self.app_window(tray), "the window to return"),
                             window, press)
            self.assertEqual(self.apps(tray, "kestara-ui"), app, press)
        self.assertEqual(self.apps(tray, "kestarad"), [tray.engine.proc.pid], "one engine")
        self.assertFalse([line for line in tray.lines() if "could not open" in line])

        # The app quits by its gate; the engine collects its child.
        send_to_gate(os.path.join(tray.engine.env["XDG_RUNTIME_DIR"], "kestara-ui.sock"),
                     b"quit\n")
        wait_for(lambda: not os.path.exists(f"/proc/{app[0]}"), "the app to end and be reaped")

    def app_window(self, tray):
        """The id of the app's window while it is shown."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^kestara-ui$"],
                             env=tray.env, capture_output=True, text=True,
                             timeout=TIMEOUT).stdout.split()
        if not out:
            return None
        name = subprocess.run(["xprop", "-id", out[0], "-notype", "_NET_WM_NAME"], env=tray.env,
                              capture_output=True, text=True, timeout=TIMEOUT).stdout
        return out[0] if name.strip() == '_NET_WM_NAME = "Corvane"' else None

    @staticmethod
    def apps(tray, name):
        """The processes of the built program `name` running in this engine's world."""
        exe = os.path.realpath(program(name))
        home = f"HOME={tray.engine.home}\0".encode()
        pids = []
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == exe:
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if home in f.read():
                            pids.append(int(entry))
            except OSError:
                pass
        return sorted(pids)

    def quit_app(self, tray):
        """Ends the app through its gate before the engine stops (the app would start another
        engine otherwise, and the gate goes with the engine's runtime directory)."""
        if self.apps(tray, "kestara-ui"):
            try:
                send_to_gate(os.path.join(tray.engine.env["XDG_RUNTIME_DIR"], "kestara-ui.sock"),
                             b"quit\n")
                wait_for(lambda: not self.apps(tray, "kestara-ui"), "the app to quit")
            except (OSError, AssertionError):
                pass  # killed with the rest


def kill_world(home):
    """Kills what still runs with this HOME: an app started as the test ended, its helpers."""
    marker = f"HOME={home}\0".encode()
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != os.getpid():
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker in f.read():
                        os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass


def parents():
    """Every process's parent, from /proc/<pid>/stat."""
    out = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                out[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            pass
    return out

if __name__ == "__main__":
    unittest.main()
