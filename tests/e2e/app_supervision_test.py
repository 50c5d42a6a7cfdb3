"""Engine launch and supervision through the dev bridge, with kestarad-sim as the engine."""
import os
import signal
import socket
import subprocess
import unittest

import applib


class Supervision(unittest.TestCase):
    def setUp(self):
        self.app = applib.App()
        self.app.start_bridge()
        self.events = self.app.events()
        self.engine = applib.wait_for(self.app.engine_pids, "the engine launch")[0]
        applib.wait_for(self.serving, "the engine to serve", 60)  # slow starts are "Launched"

    def serving(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            return s.connect_ex(self.app.socket) == 0

    def tearDown(self):
        self.events.close()
        self.app.stop()

    def kill_engine(self):
        for pid in self.app.engine_pids():
            os.kill(pid, signal.SIGKILL)

    def test_launch_log_relaunch_and_no_zombies(self):
        self.assertTrue(os.path.exists(os.path.join(self.app.log_dir, "kestarad.log")))
        self.kill_engine()
        self.assertEqual(self.events.next_named({"daemon://restarted", "daemon://gave-up"},
                                                timeout=20)["event"], "daemon://restarted")
        self.assertTrue(self.app.engine_pids())
        applib.wait_for(lambda: not self.app.zombies(), "the killed engine to be reaped", 10)

    def test_four_deaths_in_a_minute_then_a_user_restart(self):
        names = {"daemon://restarted", "daemon://gave-up"}
        for _ in range(3):
            self.kill_engine()
            self.assertEqual(self.events.next_named(names, timeout=20)["event"], "daemon://restarted")
            applib.wait_for(self.app.engine_pids, "the relaunched engine")
        self.kill_engine()
        self.assertEqual(self.events.next_named(names, timeout=20)["event"], "daemon://gave-up")
        self.app.wait_stderr("kestarad died too often (3 restarts within 60 s); giving up")
        self.assertEqual(self.app.engine_pids(), [])
        self.assertIs(self.app.ok("restart_stopped_daemon"), True)
        self.kill_engine()
        self.assertEqual(self.events.next_named(names, timeout=20)["event"], "daemon://restarted")

    def test_an_update_stops_the_engine_not_a_decoy_and_holds_relaunches(self):
        decoy = subprocess.Popen([self.app.engine, "60"], executable="/bin/sleep")  # names the path
        try:
            self.assertIsNone(self.app.ok("prepare_daemon_for_update"))
            applib.wait_for(lambda: not self.app.engine_pids(), "the engine to stop", 5)
            self.assertIsNone(decoy.poll())
            self.assertEqual(self.events.drain(11), [])  # two probe periods: nothing relaunches
            self.assertEqual(self.app.engine_pids(), [])
            self.assertIsNone(self.app.ok("abort_daemon_update"))
            self.assertTrue(self.app.engine_pids())
        finally:
            decoy.kill()
            decoy.wait()

    def test_a_quit_marker_ends_the_app(self):
        os.makedirs(self.app.data_dir, exist_ok=True)
        open(os.path.join(self.app.data_dir, "quit_requested"), "w").close()
        self.kill_engine()
        self.assertEqual(self.app.proc.wait(timeout=20), 0)
        self.assertIn("kestara-ui: kestarad quit from the menu bar; not relaunching", self.app.stderr())
        self.assertFalse(os.path.exists(self.app.gate))
        self.assertEqual(self.app.engine_pids(), [])


if __name__ == "__main__":
    unittest.main()
