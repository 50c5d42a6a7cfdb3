#!/usr/bin/env python3
"""Start-up speed and idle memory of kestara-ui under Xvfb, by hand:

    cmake --preset release && cmake --build --preset release
    KESTARA_BIN_DIR=build/release/bin tools/app-bench/app_bench.py [runs]

Each run starts the window in a fresh HOME (engine: a copy of kestarad-sim) and reads the
"KESTARA_SLO ui_ready_ms" line; the last run then idles 5 s and sums the resident memory of the
app and its WebKit processes. Prints the p50 and the spread of ui_ready, and the RSS in MiB.
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import applib  # noqa: E402
import xvfb  # noqa: E402


# A desktop session starts its accessibility bus at login (the XDG autostart entry of the
# accessibility tools); the bench's fresh session bus starts it too before the app, so no run pays
# for a start a user's app never sees.
IN_SESSION = ('gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus '
              '--method org.a11y.Bus.GetAddress >/dev/null 2>&1; exec "$0"')


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def usage(pid):
    """(name, MiB) of a process, or None when it ended since it was listed."""
    try:
        return comm(pid), rss_kib(pid) / 1024
    except OSError:
        return None


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == p:
                            out.append(int(entry))
                            todo.append(int(entry))
                except OSError:
                    pass
    return out


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    display = xvfb.Xvfb(1400, 900)
    times, rss, each = [], None, []
    try:
        for i in range(runs):
            app = applib.App()
            try:
                env = app.env(DISPLAY=display.display, NO_AT_BRIDGE="1")
                with open(app.stderr_path, "wb") as err:
                    app.proc = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", IN_SESSION, app.exe], env=env,
                                                stdout=subprocess.DEVNULL, stderr=err)
                line = applib.wait_for(
                    lambda: next((l for l in app.stderr().splitlines()
                                  if l.startswith("KESTARA_SLO ui_ready_ms ")), None), "ui_ready", 120)
                times.append(int(line.split()[-1]))
                if i == runs - 1:
                    time.sleep(5)
                    session = {p: usage(p) for p in descendants(app.proc.pid)}
                    # The accessibility bus belongs to the session, as the engine is not the app.
                    a11y = [p for p, u in session.items() if u and u[0].startswith("at-spi")]
                    theirs = set(a11y).union(*map(descendants, a11y))
                    each = sorted((u for p, u in session.items() if u and p not in theirs
                                   and os.path.realpath(f"/proc/{p}/exe") != os.path.realpath(app.engine)),
                                  key=lambda e: -e[1])
                    rss = sum(mib for _, mib in each)
            finally:
                app.stop()
    finally:
        display.stop()
    print(f"ui_ready_ms p50 {statistics.median(times)} min {min(times)} max {max(times)} "
          f"(n={len(times)})")
    print(f"idle RSS of the app and its WebKit processes: {rss:.1f} MiB")
    for name, mib in each:
        print(f"  {name:<24} {mib:7.1f} MiB")


if __name__ == "__main__":
    main()
