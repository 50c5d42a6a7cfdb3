// Debian's Chromium, driven by playwright-core, against kestara-ui's dev bridge: the page gets its
// bridge, a command round trip and an event work, and a WebM clip larger than one range answer
// plays through convertFileSrc (the loopback asset server) and seeks.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, linkSync, copyFileSync, statSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const TOKEN = "fedcba9876543210fedcba9876543210";
const binDir = process.env.KESTARA_BIN_DIR;
assert.ok(binDir, "KESTARA_BIN_DIR is not set: run the test through ctest");

const tmp = mkdtempSync(join(tmpdir(), "kestara-browser-"));
const timer = setTimeout(() => fail(new Error("the test took longer than 120 s")), 120_000);
let app;
const started = Date.now();
const step = (what) => console.error(`${((Date.now() - started) / 1000).toFixed(1)} s: ${what}`);
let context;

async function main() {
  for (const d of ["bin", "home", "rt", "profile"]) mkdirSync(join(tmp, d), { mode: 0o700 });
  const exe = join(tmp, "bin", "kestara-ui");
  try {
    linkSync(join(binDir, "kestara-ui"), exe);
  } catch {
    copyFileSync(join(binDir, "kestara-ui"), exe);
  }
  const clip = join(tmp, "clip.webm");
  // Noise in every frame, each a key frame: a clip past the range cut that encodes quickly.
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i",
    "testsrc=size=160x120:rate=15,noise=alls=40:allf=t", "-t", "8", "-c:v", "libvpx", "-g", "1",
    "-crf", "4", "-b:v", "8M", "-deadline", "realtime", "-cpu-used", "8", "-y", clip]);
  step("clip made");
  assert.ok(statSync(clip).size > 1_024_000, "the clip must need more than one range answer");

  const env = { ...process.env, HOME: join(tmp, "home"), XDG_RUNTIME_DIR: join(tmp, "rt"),
                KESTARA_DEV_BRIDGE_TOKEN: TOKEN, KESTARA_UI_LOG: join(tmp, "ui.log") };
  for (const k of ["XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                   "KESTARA_DAEMON_PATH"]) delete env[k];
  app = spawn(exe, ["--dev-bridge"], { env, stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: app.stdout }).once("line", resolve);
    app.once("exit", (code) => reject(new Error(`kestara-ui ended with ${code}`)));
  });
  const page_url = line.match(/dev bridge (http:\/\/127\.0\.0\.1:\d+)\//)[1];

  context = await chromium.launchPersistentContext(join(tmp, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  step("chromium up");
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${page_url}/${TOKEN}/`);
  await page.waitForFunction(() => window.__KESTARA_SHELL__ !== undefined);

  const socket = await page.evaluate(() => window.__KESTARA_SHELL__.invoke("ipc_socket_path"));
  assert.equal(socket, join(tmp, "rt", "kestarad.sock"));
  const refused = await page.evaluate(() =>
    window.__KESTARA_SHELL__.invoke("no_such").catch((e) => `rejected: ${e}`));
  assert.equal(refused, "rejected: command no_such not found");

  const got = page.evaluate(() => new Promise((resolve) => {
    window.__KESTARA_SHELL__.listen("browser://ping", (e) => resolve(e.payload));
  }));
  await page.evaluate(() => window.__KESTARA_SHELL__.invoke("ui_ready"));  // the stream is open
  await fetch(`${page_url}/${TOKEN}/__test/emit`, {
    method: "POST", body: JSON.stringify({ event: "browser://ping", payload: { n: 1 } }) });
  assert.deepEqual(await got, { n: 1 });

  step("bridge works");
  const played = await page.evaluate(async (path) => {
    const video = document.createElement("video");
    video.muted = true;
    video.src = window.__KESTARA_SHELL__.convertFileSrc(path);
    document.body.appendChild(video);
    const once = (name) => new Promise((resolve, reject) => {
      video.addEventListener(name, resolve, { once: true });
      video.addEventListener("error", () => reject(new Error(`video error ${video.error?.code}`)),
                             { once: true });
    });
    await once("loadedmetadata");
    await video.play();
    await new Promise((resolve) => {
      const tick = () => (video.currentTime > 0.2 ? resolve() : requestAnimationFrame(tick));
      tick();
    });
    video.currentTime = 6;
    await once("seeked");
    return { duration: video.duration, at: video.currentTime, src: video.currentSrc };
  }, clip);
  assert.ok(played.duration > 7.5, JSON.stringify(played));
  assert.ok(Math.abs(played.at - 6) < 0.5, JSON.stringify(played));
  assert.ok(played.src.includes(`/${TOKEN}/asset/`), played.src);
  console.log("ok: bridge round trip, event, video plays and seeks through the loopback server");
}

async function cleanup() {
  clearTimeout(timer);
  if (context) await context.close().catch(() => {});
  if (app && app.exitCode === null) app.kill("SIGKILL");
  rmSync(tmp, { recursive: true, force: true });
}

function fail(error) {
  console.error(error);
  cleanup().finally(() => process.exit(1));
}

main().then(cleanup, fail);
