#!/usr/bin/env python3
"""Download speed of the engine's transfer against curl, by hand, from a release build:

    cmake --preset release && cmake --build --preset release --target http-probe kestarad-sim
    tools/download-bench/download_bench.py [--size-mb 200] [--rounds 5] [--tls] [--sim]

One file from loopback nginx, alternately fetched by the engine and by `curl -o` into the same
folder. The engine is `http-probe --transfer` (resolve, fetch into the partial file, rename: what a
download worker runs), or with --sim an `apply_url` with `apply` false through one kestarad-sim,
timed from its reply to the job's "done". Prints the median MB/s of each, their ratio, and each
side's peak resident memory, so a bounded memory use shows as the same figure for 50 MB and 200 MB.
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import peers  # noqa: E402

PROBE = os.path.join(ROOT, "build", "release", "bin", "http-probe")
SIM = os.path.join(ROOT, "build", "release", "bin", "kestarad-sim")


def peak_rss(pid):
    """The process's resident high-water mark in KiB (0 once it is gone). Read from /proc: the
    rusage of a child forked from this interpreter starts at the interpreter's own size."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def timed(argv, env):
    """Wall seconds and peak resident KiB of one child, sampled every 20 ms."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, peak_rss(proc.pid))
        time.sleep(0.02)
    seconds = time.monotonic() - started
    out = proc.stdout.read().decode()
    proc.stdout.close()
    if proc.returncode != 0 or "failed" in out:
        sys.exit("%s failed: %s" % (argv[0], out))
    return seconds, peak


class SimDownloads:
    """One kestarad-sim downloading into `cache`; each round is a new job of the same media."""

    def __init__(self, work, cache, env):
        home = os.path.join(work, "home")
        os.mkdir(home, 0o700)
        path = os.path.join(home, "kestarad.sock")
        env = dict(env, HOME=home, KESTARA_MEDIA_CACHE_DIR=cache)
        self.proc = subprocess.Popen([SIM, "--socket", path], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    sys.exit("kestarad-sim did not serve")
                time.sleep(0.02)
        self.sock.settimeout(600)
        self.reader = self.sock.makefile("rb")
        self.rounds = 0

    def message(self):
        return json.loads(self.reader.readline())

    def round(self, link):
        """Seconds from the reply to "done", and the engine's peak resident KiB so far."""
        self.rounds += 1
        request = {"id": self.rounds, "method": "apply_url",
                   "params": {"url": "%s&round=%d" % (link, self.rounds), "kind": "Video",
                              "apply": False}}
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        while "result" not in (reply := self.message()) and "error" not in reply:
            pass
        started = time.monotonic()
        job = reply.get("result", {}).get("id")
        if job is None:
            sys.exit("apply_url failed: %s" % reply)
        while True:
            event = self.message().get("params", {}).get("DownloadsChanged")
            entry = next((e for e in (event or {}).get("entries", []) if e["id"] == job), None)
            if entry and entry["status"] in ("done", "failed"):
                break
        seconds = time.monotonic() - started
        if entry["status"] != "done":
            sys.exit("download failed: %s" % entry["error"])
        os.unlink(entry["path"])
        return seconds, peak_rss(self.proc.pid)

    def stop(self):
        self.sock.close()
        self.proc.terminate()
        self.proc.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mb", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--sim", action="store_true", help="apply_url through kestarad-sim")
    args = parser.parse_args()
    if not os.path.exists(SIM if args.sim else PROBE):
        sys.exit("build the release programs first (see the header of this script)")

    work = tempfile.mkdtemp(prefix="kestara-bench-")
    www, cache, runtime = (os.path.join(work, d) for d in ("www", "cache", "run"))
    for d in (www, cache, runtime):
        os.mkdir(d, 0o700)
    size = args.size_mb * 1_000_000
    with open(os.path.join(www, "media.mp4"), "wb") as f:
        for _ in range(args.size_mb):
            f.write(os.urandom(1_000_000))
    tls = peers.make_certificate(work) if args.tls else None
    nginx = peers.Nginx(www, tls=tls)
    media = nginx.url("/media.mp4")

    def resolve(conn, head, server):
        conn.sendall(peers.response(json.dumps({"url": media}).encode()))

    service = peers.ScriptedServer({"/v1/media/dl": resolve})
    env = {k: v for k, v in os.environ.items()
           if "proxy" not in k.lower() and not k.startswith("KESTARA_")}
    env["XDG_RUNTIME_DIR"] = runtime
    if tls:
        env["CURL_CA_BUNDLE"] = tls[0]
    link = service.url("/v1/media/dl?src=" + urllib.parse.quote(media, safe=""))
    engine, curl, engine_rss, curl_rss = [], [], [], []
    sim = SimDownloads(work, cache, env) if args.sim else None
    try:
        for _ in range(args.rounds):
            if sim:
                seconds, rss = sim.round(link)
            else:
                seconds, rss = timed([PROBE, "--transfer", cache, link], env)
                shutil.rmtree(cache)
                os.mkdir(cache)
            engine.append(size / seconds / 1e6)
            engine_rss.append(rss)
            seconds, rss = timed(["curl", "-sS", "-o", os.path.join(cache, "curl.mp4"), media], env)
            curl.append(size / seconds / 1e6)
            curl_rss.append(rss)
            os.unlink(os.path.join(cache, "curl.mp4"))
    finally:
        if sim:
            sim.stop()
        nginx.stop()
        service.stop()
        shutil.rmtree(work, ignore_errors=True)
    e, c = statistics.median(engine), statistics.median(curl)
    road = "https (curl child)" if args.tls else "http (own client)"
    print("%s, %d MB, %d rounds" % (road, args.size_mb, args.rounds))
    engine_name = "apply_url (sim)" if args.sim else "engine transfer"
    print("%-16s median %8.1f MB/s   peak RSS %6d KiB" % (engine_name, e, max(engine_rss)))
    print("curl -o          median %8.1f MB/s   peak RSS %6d KiB" % (c, max(curl_rss)))
    print("ratio engine/curl %.2f" % (e / c))


if __name__ == "__main__":
    main()
