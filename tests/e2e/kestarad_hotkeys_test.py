"""End-to-end tests of the engine's global shortcuts on its own Xvfb: registration against a
shortcut another client holds, as get_state and the log show it, and presses that pause and
resume."""
import json
import os
import subprocess
import time
import unittest

import xvfb
from kestarad_test import Engine
from simlib import TIMEOUT
from x11_peer import Peer


def write_config(engine):
    folder = os.path.join(engine.home, ".local/share/kestara")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"pause_on_busy": False, "idle_minutes": 0}, f)


def serving_engine(test, server):
    """The engine on `server`, started, and a client of its socket."""
    engine = Engine(test, env={"DISPLAY": server.display})
    write_config(engine)
    engine.start()
    client = engine.wait_serving()
    test.addCleanup(client.close)
    return engine, client


class HotkeyRegistrationTest(unittest.TestCase):
    def test_shortcut_held_by_another_client_is_a_conflict(self):
        with xvfb.Xvfb() as server:
            env = server.env()
            peer = Peer(self, env)
            self.assertEqual(peer.command("grab control+mod1+mod4 Right"), "ok")
            engine = Engine(self, env={"DISPLAY": server.display})
            write_config(engine)
            engine.start()
            client = engine.wait_serving()
            deadline = time.monotonic() + TIMEOUT
            while True:
                hotkeys = client.reply(1, "get_state")["result"]["hotkeys"]
                if hotkeys["next"]["status"] != "unavailable" or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            client.close()
            self.assertEqual({name: entry["status"] for name, entry in hotkeys.items()},
                             {"pause": "registered", "next": "conflict", "previous": "registered",
                              "pomodoro": "registered", "study": "registered"})
            self.assertIn('kestarad: hotkey "ctrl+alt+cmd+right" for next NOT registered '
                          "(OSStatus 10) — another app may own this shortcut",
                          engine.stderr().splitlines())
            # The engine kept none of the conflicting variants, and holds the others.
            self.assertEqual(peer.command("grab control+mod1+mod4+lock Right"), "ok")
            self.assertEqual(peer.command("grab control+mod1+mod4 p"), "error: BadAccess")

    def test_a_keyboard_change_is_followed_by_the_published_status(self):
        with xvfb.Xvfb() as server:
            engine, client = serving_engine(self, server)
            statuses = lambda s: {entry["status"] for entry in s["hotkeys"].values()}
            wait_for(client, self, lambda s: statuses(s) == {"registered"}, "all registered")

            def xmodmap(expression):
                subprocess.run(["xmodmap", "-e", expression], env=server.env(), check=True,
                               timeout=TIMEOUT)

            # Without a Super modifier none of the default shortcuts can be typed.
            xmodmap("clear mod4")
            wait_for(client, self, lambda s: statuses(s) == {"conflict"}, "none registered")
            self.assertIn('kestarad: hotkey "ctrl+alt+cmd+p" for pause NOT registered — this '
                          "keyboard has no key or modifier for it", engine.stderr().splitlines())
            xmodmap("add mod4 = Super_L Super_R")
            wait_for(client, self, lambda s: statuses(s) == {"registered"}, "registered again")


def wait_for(client, test, check, what):
    """Polls get_state until `check` holds for its result."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        state = client.reply(1, "get_state")["result"]
        if check(state):
            return state
        test.assertLess(time.monotonic(), deadline, what)
        time.sleep(0.05)


def next_state(client, wait):
    """The payload of the next StateChanged event within `wait` seconds, or None."""
    deadline = time.monotonic() + wait
    while client.has_line(max(0.0, deadline - time.monotonic())):
        event = json.loads(client.line()).get("params", {})
        if "StateChanged" in event:
            return event["StateChanged"]
    return None


class HotkeyPressTest(unittest.TestCase):
    def test_the_pause_shortcut_toggles_and_follows_set_config(self):
        with xvfb.Xvfb() as server:
            engine, client = serving_engine(self, server)
            press = ["xdotool", "key", "ctrl+alt+super+p"]
            wait_for(client, self, lambda s: s["hotkeys"]["pause"]["status"] == "registered",
                     "the pause shortcut registered")
            subprocess.run(press, env=server.env(), check=True, timeout=TIMEOUT)
            user_paused = {"Paused": {"reasons": ["User"]}}
            self.assertEqual(next_state(client, TIMEOUT), user_paused, engine.stderr())
            # The press resumes once the panel state published after that event has come through;
            # one before it asks for a pause again, which changes nothing.
            deadline = time.monotonic() + TIMEOUT
            while True:
                subprocess.run(press, env=server.env(), check=True, timeout=TIMEOUT)
                state = next_state(client, 0.2)
                if state is not None:
                    break
                self.assertLess(time.monotonic(), deadline, "resumed by the second press")
            self.assertEqual(state, "Active")

            config = client.reply(3, "get_state")["result"]["config"]
            config["hotkeys"]["pause"] = "ctrl+alt+cmd+k"
            self.assertIn("result", client.reply(4, "set_config", config))
            wait_for(client, self, lambda s: s["hotkeys"]["pause"]["status"] == "registered"
                     and s["hotkeys"]["pause"]["spec"] == "ctrl+alt+cmd+k", "the moved shortcut")
            subprocess.run(press, env=server.env(), check=True, timeout=TIMEOUT)
            time.sleep(0.5)
            self.assertEqual(client.reply(5, "get_state")["result"]["playback"], "Active")
            subprocess.run(["xdotool", "key", "ctrl+alt+super+k"], env=server.env(), check=True,
                           timeout=TIMEOUT)
            wait_for(client, self, lambda s: s["playback"] == user_paused, "paused by the new one")


if __name__ == "__main__":
    unittest.main()
