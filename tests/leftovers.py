#!/usr/bin/env python3
"""Lists the processes a test run left behind and fails when there are any.

    leftovers.py MARKER

scripts/test puts KESTARA_TEST_RUN=MARKER into the environment of everything the run starts; a
process still carrying it once the tests are over (this script and its own ancestors aside) was
left running by a test. A process that is still on its way out gets two seconds to go. Prints
nothing when the run left nothing.
"""
import os
import sys
import time


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return pids


def marked(marker):
    """{pid: command line} of the live processes whose environment carries the marker."""
    wanted, mine, found = f"KESTARA_TEST_RUN={marker}".encode(), ancestors(), {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in mine:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if wanted not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                found[int(entry)] = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
    return found


def main():
    if len(sys.argv) != 2 or not sys.argv[1]:
        sys.exit("usage: leftovers.py MARKER")
    deadline = time.monotonic() + 2.0
    left = marked(sys.argv[1])
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = marked(sys.argv[1])
    if not left:
        return 0
    print(f"scripts/test: {len(left)} process(es) of this run still running after the tests:")
    for pid, command in sorted(left.items()):
        print(f"  {pid} {command[:200]}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
