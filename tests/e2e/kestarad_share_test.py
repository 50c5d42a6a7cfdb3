"""End-to-end test of screen-share detection on X11, with real browsers sharing the screen of the
engine's own Xvfb: a page on a loopback HTTP server calls getDisplayMedia, the browser maps its
sharing bar, and the engine turns on the meeting scene (screen-share mode not configured) or
screen-share mode, and turns it off again when the page stops the share. Chromium picks the whole
screen by itself (--auto-select-desktop-capture-source); Firefox ESR shares without a prompt with
media.navigator.permission.disabled, but only from a click (xdotool), as it wants a user gesture."""
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import xvfb
from kestarad_watchers_test import WatchedEngine
from simlib import TIMEOUT

# Detection, the scene's sustain and its debounce take seconds; browsers start slowly on a busy
# machine.
WAIT = 60

PAGE = b"""<!doctype html>
<html><head><title>share probe</title>
<style>html, body { margin: 0; height: 100% } button { width: 100%; height: 100% }</style>
</head><body><button id="share">share</button><script>
const auto = location.search === "?auto";
let stream = null, asking = false;
async function share() {
  if (stream || asking) return;
  asking = true;
  try {
    stream = await navigator.mediaDevices.getDisplayMedia({video: true});
  } catch (e) {
    fetch("/report", {method: "POST", body: e.name + ": " + e.message});
  }
  asking = false;
}
document.getElementById("share").onclick = share;
async function poll() {
  try {
    const wanted = await (await fetch("/command")).text();
    if (wanted === "share" && auto) share();
    if (wanted === "stop" && stream) {
      stream.getTracks().forEach(t => t.stop());
      stream = null;
    }
  } catch (e) {}
  setTimeout(poll, 100);
}
poll();
</script></body></html>
"""


class PageServer:
    """The page and its command ("share" or "stop") on a free loopback port."""

    def __init__(self):
        self.command = "stop"
        self.reports = []
        self.polled = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/command":
                    outer.polled.set()
                    self.answer(outer.command.encode(), "text/plain")
                else:
                    self.answer(PAGE, "text/html")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                outer.reports.append(self.rfile.read(length).decode(errors="replace"))
                self.answer(b"", "text/plain")

            def answer(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Browser:
    """A browser in a process group of its own, so that all its processes end with it."""

    def __init__(self, argv, env, log):
        with open(log, "wb") as out:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT, start_new_session=True)

    def stop(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                self.proc.poll()  # reaps the browser itself; its group lives on without it
                try:
                    os.killpg(self.proc.pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.1)
        self.proc.wait(TIMEOUT)


class BrowserShareTest(WatchedEngine):
    def start_server(self):
        self.server = xvfb.Xvfb(1024, 768)
        self.addCleanup(self.server.stop)
        self.env = self.server.env()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestara-share-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.page = PageServer()
        self.addCleanup(self.page.stop)
        self.picture = os.path.join(self.folder, "share.png")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "color=blue:size=64x48", "-frames:v", "1", self.picture],
                       check=True, timeout=TIMEOUT)
        self.start_engine()

    def browser(self, argv, env=None):
        # A home of its own: the browser's caches and settings stay in the test's folder.
        home = {k: v for k, v in self.env.items() if not k.startswith("XDG_")}
        home.update(HOME=self.folder, **(env or {}))
        browser = Browser(argv, home, os.path.join(self.folder, "browser.log"))
        self.addCleanup(browser.stop)
        self.assertTrue(self.page.polled.wait(WAIT), "the page never loaded")

    def wait_until(self, what, check, nudge=None):
        deadline = time.monotonic() + WAIT
        while not check():
            self.assertLess(time.monotonic(), deadline,
                            f"{what}\npage: {self.page.reports}\n{self.engine.stderr()}")
            if nudge:
                nudge()
            time.sleep(0.5)

    def lines(self):
        return self.engine.stderr().splitlines()

    def share(self, nudge=None):
        """Has the page share until the engine confirms it; `nudge` runs between the looks."""
        count = self.lines().count("kestarad: meeting share indicator on")
        self.page.command = "share"
        self.wait_until("no share confirmed",
                        lambda: self.lines().count("kestarad: meeting share indicator on") > count,
                        nudge)

    def stop_share(self):
        """Has the page stop the share until the engine sees it end."""
        count = self.lines().count("kestarad: meeting share indicator off")
        self.page.command = "stop"
        self.wait_until("the share did not end",
                        lambda: self.lines().count("kestarad: meeting share indicator off") > count)

    def scene(self):
        return self.call("get_state")["scene"]["active"]

    def share_mode_on(self):
        return self.call("get_state")["screen_share_active"]

    def check_scene_follows_the_share(self):
        self.share()
        self.wait_until("the meeting scene did not come on", lambda: self.scene() == "meeting")
        self.stop_share()
        self.wait_until("the meeting scene did not go off", lambda: self.scene() is None)

    def check_share_mode_follows_the_share(self, nudge=None):
        config = self.call("get_state")["config"]
        config.update(screen_share_enabled=True,
                      screen_share_wallpaper={"path": self.picture, "kind": "Image"})
        self.call("set_config", config)
        self.share(nudge)
        self.wait_until("screen-share mode did not come on", self.share_mode_on)
        self.assertIn(f"kestarad: screen share mode activated ({self.picture})", self.lines())
        self.assertIsNone(self.scene(), "screen-share mode takes the share over")
        self.stop_share()
        self.wait_until("screen-share mode did not end", lambda: not self.share_mode_on())
        self.assertIn("kestarad: screen share mode ended (restored previous wallpapers)",
                      self.lines())

    def test_chromium_sharing_the_screen(self):
        profile = os.path.join(self.folder, "chromium")
        argv = ["chromium", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                "--auto-select-desktop-capture-source=Entire screen",
                f"{self.page.origin}/?auto"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        self.browser(argv)
        self.check_scene_follows_the_share()
        self.check_share_mode_follows_the_share()

    def test_firefox_sharing_the_screen(self):
        profile = os.path.join(self.folder, "firefox")
        os.mkdir(profile)
        prefs = {
            "media.navigator.permission.disabled": True,
            "browser.shell.checkDefaultBrowser": False,
            "browser.aboutwelcome.enabled": False,
            "browser.startup.homepage_override.mstone": "ignore",
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "app.update.enabled": False,
        }
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.browser(["firefox-esr", "--no-remote", "--profile", profile, self.page.origin],
                     env={"MOZ_CRASHREPORTER_DISABLE": "1"})

        def click():
            self.run_tool("xdotool", "mousemove", "300", "300", "click", "1")
        self.check_share_mode_follows_the_share(click)


if __name__ == "__main__":
    unittest.main()
