"""The engine's stop on a busy machine, a few rounds of what tools/stop-stress runs by hand for 50:
a clip plays on two screens, is paused, and SIGTERM follows a second later, with the engine and two
busy loops on the same two cores. Every exit comes within the stop's 10 s budget, with status 0
and no step overrun."""
import os
import shutil
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "stop-stress"))
import stop_stress  # noqa: E402


class StopStressTest(unittest.TestCase):
    def test_stops_after_a_pause_on_two_busy_cores_end_within_the_budget(self):
        args = stop_stress.parse(["--rounds", "3", "--limit", "10"])
        times, failures, report = stop_stress.stress(args)
        self.assertEqual(failures, [], f"stderr and thread dumps in {report}")
        self.assertEqual(len(times), 3)
        shutil.rmtree(report, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
