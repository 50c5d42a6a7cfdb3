"""An installed Corvane on its own Xvfb, with the real programs: `scripts/install` into a fresh HOME,
the app started from its desktop entry (start at login written at its first run), the move of a
copy in the Downloads folder into the applications folder, and an update served by the local web
service, signed with minisign, installed in place of the running tree.

The stop for an update signals every `kestarad` of the user, so the test runs in a PID namespace of
its own (as root, `unshare --pid --fork --mount-proc`), where the only engines are its own; a
tmpfs over <prefix>/lib, private to that namespace, is the system applications folder."""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request

if os.environ.get("KESTARA_PRIVATE_PIDS") != "1":
    if os.geteuid() != 0:
        sys.exit("this test needs root for its PID namespace")
    os.environ["KESTARA_PRIVATE_PIDS"] = "1"
    os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--", sys.executable,
                          os.path.abspath(__file__), *sys.argv[1:]])

import applib  # noqa: E402
import xvfb  # noqa: E402
from binaries import program  # noqa: E402
from servicelib import Service  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SYSTEM_APPS = "/usr/local/lib/kestara"  # the build's install prefix, /usr/local
TREE = os.path.join(SYSTEM_APPS, "Corvane.app")
APP_ID = "app.corvane.ui"
TIMEOUT = 60


def run(argv, env, **kw):
    out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=300, **kw)
    assert out.returncode == 0, (argv, out.stdout, out.stderr)
    return out.stdout


def running(exe):
    """Live processes (not zombies) whose executable is `exe` as it is now, or was (deleted)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") in (exe, exe + " (deleted)"):
                    pids.append(int(entry))
            except OSError:
                pass
    return sorted(pids)


def same_file(pid, path):
    """Whether process `pid` runs the very file at `path` (not an older one of that name)."""
    try:
        return os.stat(f"/proc/{pid}/exe").st_ino == os.stat(path).st_ino
    except OSError:
        return False


def minisign_pair(directory):
    pub, sec = os.path.join(directory, "release.pub"), os.path.join(directory, "release.key")
    run(["minisign", "-G", "-W", "-p", pub, "-s", sec], None)
    return pub, sec


class InstalledApp(unittest.TestCase):
    def setUp(self):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", os.path.dirname(SYSTEM_APPS)], check=True)
        os.mkdir(SYSTEM_APPS)
        self.tmp = tempfile.mkdtemp(prefix="kestara-installed-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.addCleanup(self.show_logs)
        self.home = os.path.join(self.tmp, "home")
        self.runtime = os.path.join(self.tmp, "rt")
        os.makedirs(self.home)
        os.mkdir(self.runtime, 0o700)
        self.display = xvfb.Xvfb(1400, 900)
        self.addCleanup(self.display.stop)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.kill(), bus.wait(), bus.stdout.close()))
        self.bus = bus.stdout.readline().strip()
        self.pub, self.sec = minisign_pair(self.tmp)
        self.service = Service(os.path.join(self.tmp, "service"), "--update-pubkey", self.pub)
        self.service.start(whole_catalog=False)
        self.addCleanup(self.service.stop)

    def show_logs(self):
        """What the programs said (ctest shows it when the test fails)."""
        logs = [os.path.join(self.tmp, "launched.log"), os.path.join(self.tmp, "bridge", "stderr.txt"),
                self.path(".local/state/kestara/kestarad.log")]
        reports = self.path(".local/state/kestara/crash-reports")
        if os.path.isdir(reports):
            logs += [os.path.join(reports, name) for name in sorted(os.listdir(reports))]
        for log in logs:
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    lines = [line for line in f if not line.startswith(("ALSA lib", "AL lib"))]
                sys.stderr.write(f"--- {log}\n{''.join(lines[-60:])}")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in applib.XDG_HOMES}
        env.pop("KESTARA_DAEMON_PATH", None)
        with open(self.pub, "rb") as f:
            key = base64.b64encode(f.read()).decode()
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, DISPLAY=self.display.display,
                   NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS=self.bus,
                   KESTARA_SERVICE_ORIGIN=self.service.origin, KESTARA_UPDATER_PUBKEY=key,
                   KESTARA_DEV_BRIDGE_TOKEN=applib.TOKEN,
                   UBSAN_OPTIONS="print_stacktrace=1",
                   GST_REGISTRY=os.path.join(tempfile.gettempdir(),
                                             f"kestara-gst-registry-{os.getuid()}.bin"))
        env.update(extra)
        return env

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def install(self, *args):
        return run([os.path.join(SOURCE, "scripts", "install"), *args],
                   self.env(KESTARA_BIN_DIR=os.path.dirname(program("kestara-ui"))))

    def the_app_and_engine(self, tree=TREE):
        """The one app and the one engine running the tree's files, once both are up."""
        app_exe, engine_exe = (os.path.join(tree, "Contents/MacOS", p) for p in ("kestara-ui", "kestarad"))

        def up():
            apps, engines = running(app_exe), running(engine_exe)
            socket = os.path.exists(os.path.join(self.runtime, "kestarad.sock"))
            if len(apps) == 1 and len(engines) == 1 and socket and all(
                    same_file(p, f) for p, f in ((apps[0], app_exe), (engines[0], engine_exe))):
                return apps[0], engines[0]
            return None

        return applib.wait_for(up, f"the app and the engine of {tree}", TIMEOUT)

    def quit_app(self, pid):
        applib.send_to_gate(os.path.join(self.runtime, "kestara-ui.sock"), b"quit\n")
        applib.wait_for(lambda: not os.path.exists(f"/proc/{pid}/exe"), "the app to quit")

    def bridge(self, tree):
        """The tree's app with its dev bridge (the page's commands over HTTP) instead of a window."""
        app = applib.App(engine=False, tmp=os.path.join(self.tmp, "bridge"))
        app.exe = os.path.join(tree, "Contents/MacOS/kestara-ui")
        app.env = lambda **extra: self.env(KESTARA_UI_LOG=app.ui_log, **extra)
        return app.start_bridge()

    def test_install_first_run_move_and_update_in_place(self):
        # Installing: the tree where the app's own rule puts it (the system folder is writable
        # here), everything the programs need in it, the menu entry and the icons.
        out = self.install()
        self.assertIn(f"installed {TREE}", out)
        stray, data_file = os.path.join(TREE, "stray"), self.path(".local/share/kestara/keep")
        os.makedirs(os.path.dirname(data_file))
        for f in (stray, data_file):
            open(f, "w").close()
        self.install()  # again: the tree is replaced whole, the user's data stays
        self.assertFalse(os.path.exists(stray))
        self.assertTrue(os.path.exists(data_file))
        self.assertEqual([n for n in os.listdir(SYSTEM_APPS)], ["Corvane.app"], "nothing left beside")
        for name in ("kestara-ui", "kestarad", "corvane-service", "CorvaneWallpaperExtension",
                     "corvane-wallpaper-agent", "libcorvane-wek.so"):
            self.assertTrue(os.path.isfile(os.path.join(TREE, "Contents/MacOS", name)), name)
        self.assertTrue(os.listdir(os.path.join(TREE, "Contents/Resources/examples")))
        entry = self.path(".local/share/applications", APP_ID + ".desktop")
        run(["desktop-file-validate", entry], None)
        with open(entry) as f:
            text = f.read()
        self.assertIn(f'Exec="{TREE}/Contents/MacOS/kestara-ui" %u\n', text)
        self.assertIn("MimeType=x-scheme-handler/kestara;x-scheme-handler/corvane;\n", text)
        with open(self.path(".local/share/applications/mimeinfo.cache")) as f:
            self.assertIn(f"x-scheme-handler/kestara={APP_ID}.desktop;", f.read())
        for size in ("32x32", "128x128", "256x256"):
            icon = self.path(".local/share/icons/hicolor", size, "apps", APP_ID + ".png")
            self.assertTrue(os.path.isfile(icon), icon)
        self.assertEqual(run([os.path.join(TREE, "Contents/MacOS/kestara-ui"), "--install-class"],
                             self.env()), f"class=installed offer=false dest={TREE}\n")

        # An update: 0.3.0, made from the installed tree with a file of its own, published now,
        # while no window is open (the windows of the sanitized build are kept short).
        stage = os.path.join(self.tmp, "stage", "Corvane.app")
        shutil.copytree(TREE, stage, symlinks=True)
        open(os.path.join(stage, "Contents/Resources/notes-0.3.0"), "w").close()
        archive, signature = run([os.path.join(SOURCE, "tools/make-update/make-update"), "--tree", stage,
                                  "--version", "0.3.0", "--key", self.sec,
                                  "--out", os.path.join(self.tmp, "out")], None).split()
        run([program("corvane-service"), "publish-update", "--data", self.service.data_dir, "--bundle",
             archive, "--signature", signature, "--version", "0.3.0", "--update-pubkey", self.pub,
             "--notes", "Smoother loops"], None)
        # The service checks the archive's signature at the first request (then keeps the answer):
        # made here, with time to spare, so the app's own check is not slowed by it.
        with urllib.request.urlopen(self.service.origin + "/v1/updates/latest.json", timeout=240) as r:
            self.assertEqual(json.load(r)["version"], "0.3.0")

        # Started from its desktop entry, the installed app starts the tree's engine and, at its
        # first run, start at login for that engine.
        with open(os.path.join(self.tmp, "launched.log"), "ab") as log:  # the app keeps it open
            subprocess.run(["gtk-launch", APP_ID], env=self.env(), stdout=log, stderr=log,
                           check=True, timeout=TIMEOUT)
        app, engine = self.the_app_and_engine()
        autostart = self.path(".config/autostart/dev.kestara.kestarad.desktop")
        applib.wait_for(lambda: os.path.exists(self.path(".local/share/kestara/first_run_done")),
                        "the first run's marker")
        with open(autostart) as f:
            self.assertIn(f'Exec="{TREE}/Contents/MacOS/kestarad"\n', f.read())

        # The move: a copy in the Downloads folder is offered the applications folder, replaces
        # the tree there, relaunches from it and quits; the copy stops the old copy's engine.
        self.quit_app(app)
        os.kill(engine, signal.SIGTERM)
        applib.wait_for(lambda: not running(os.path.join(TREE, "Contents/MacOS/kestarad")), "the engine to stop")
        downloads = self.path("Downloads", "Corvane.app")
        shutil.copytree(TREE, downloads, symlinks=True)
        bridge = self.bridge(downloads)
        _, old_engine = self.the_app_and_engine(downloads)
        self.assertEqual(bridge.ok("install_class"), {"class": "other", "offer": True,
                                                      "destination": TREE, "fromDmg": False})
        self.assertEqual(bridge.ok("move_to_applications", {"overwrite": False}),
                         {"status": "needsConfirmation", "destination": TREE, "warning": None, "error": None})
        self.assertEqual(bridge.ok("move_to_applications", {"overwrite": True}),
                         {"status": "moved", "destination": TREE, "warning": None, "error": None})
        self.assertEqual(bridge.proc.wait(timeout=TIMEOUT), 0)
        app, engine = self.the_app_and_engine()
        self.assertFalse(os.path.exists(f"/proc/{old_engine}/exe"), "the old copy's engine stopped")
        applib.wait_for(lambda: not os.path.exists(self.path(".local/share/kestara/pending_detach_dmg")),
                        "the move to be finished")
        self.assertEqual(sorted(os.listdir(SYSTEM_APPS)), ["Corvane.app"])

        self.quit_app(app)
        bridge = self.bridge(TREE)
        offered = bridge.ok("plugin:updater|check")
        self.assertEqual((offered["version"], offered["currentVersion"], offered["body"]),
                         ("0.3.0", "0.2.0", "Smoother loops"))
        url = f"{self.service.origin}/v1/updates/files/corvane-0.3.0.tar.gz"

        # What cannot be installed changes nothing and says why: a damaged archive, a tree in a
        # folder that cannot be written.
        published = os.path.join(self.service.data_dir, "updates", "files", "corvane-0.3.0.tar.gz")
        with open(published, "rb") as f:
            good = f.read()
        with open(published, "wb") as f:
            f.write(good[:-10] + b"0123456789")
        self.assertEqual(bridge.error("plugin:updater|download_and_install", {"rid": offered["rid"]}),
                         "update signature does not verify")
        with open(published, "wb") as f:
            f.write(good)
        run(["mount", "--bind", SYSTEM_APPS, SYSTEM_APPS], None)
        run(["mount", "-o", "remount,bind,ro", SYSTEM_APPS], None)
        try:
            self.assertEqual(bridge.error("plugin:updater|download_and_install", {"rid": offered["rid"]}),
                             f"cannot install here: {SYSTEM_APPS}; download {url} and replace the app by hand")
        finally:
            run(["umount", SYSTEM_APPS], None)
        self.assertEqual(self.the_app_and_engine()[1], engine, "the engine ran on")
        self.assertFalse(os.path.exists(os.path.join(TREE, "Contents/Resources/notes-0.3.0")))

        # The update itself, as the updates card runs it: download with progress, install, the
        # engine stopped, the app relaunched; the new app starts the new engine.
        events = bridge.events()
        self.assertIsNone(bridge.ok("plugin:updater|download_and_install", {"rid": offered["rid"]}))
        progress = []
        while not progress or progress[-1] != "Finished":
            progress.append(events.next_named({"updater://progress"})["payload"]["event"])
        events.close()
        self.assertEqual((progress[0], progress[-1]), ("Started", "Finished"))
        self.assertIn("Progress", progress)
        self.assertTrue(os.path.exists(os.path.join(TREE, "Contents/Resources/notes-0.3.0")))
        self.assertIsNone(bridge.ok("prepare_daemon_for_update"))
        applib.wait_for(lambda: not os.path.exists(f"/proc/{engine}/exe"), "the old engine to stop")
        self.assertIsNone(bridge.ok("plugin:process|restart"))
        self.assertEqual(bridge.proc.wait(timeout=TIMEOUT), 0)
        app, engine = self.the_app_and_engine()  # the new files, running
        self.assertEqual(sorted(os.listdir(SYSTEM_APPS)), ["Corvane.app"], "nothing set aside is left")

        # Removing: the tree, the entries and the icons go; the data stays.
        self.quit_app(app)
        os.kill(engine, signal.SIGTERM)
        self.install("--remove")
        self.assertFalse(os.path.exists(TREE))
        for gone in (entry, autostart, self.path(".local/share/applications/dev.kestara.kestara-ui.desktop"),
                     self.path(".local/share/icons/hicolor/32x32/apps", APP_ID + ".png")):
            self.assertFalse(os.path.exists(gone), gone)
        self.assertTrue(os.path.exists(data_file))


if __name__ == "__main__":
    unittest.main()
