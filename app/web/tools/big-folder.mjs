// The Library over a big watched folder, by hand through kestara-ui's dev bridge and Chromium:
//   node tools/big-folder.mjs build/dev/bin [files]
// Makes a folder of `files` clips (default 30,000; hard links to one small clip), then opens the
// Library on an empty folder and on the big one. For each it prints the time from the pick to the
// first card, the page's answer to a scroll and to a click (from the input, given at rest, to the
// next frame drawn; the median and worst of 20), and the renderer process's resident memory once the list is shown.
// Targets: scroll and click within 100 ms, memory within 150 MB of the empty folder's.
import { execFileSync } from "node:child_process";
import { linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { startApp, stopApp } from "./dev-bridge-app.mjs";

const bin = process.argv[2];
const files = Number(process.argv[3] ?? 30_000);
if (!bin) {
  console.error("usage: node tools/big-folder.mjs <bin folder> [files]");
  process.exit(2);
}
const tmp = mkdtempSync(join(tmpdir(), "kestara-big-folder-"));
for (const d of ["empty", "big"]) mkdirSync(join(tmp, d), { mode: 0o700 });
const clip = join(tmp, "clip.mp4");
execFileSync("ffmpeg", ["-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=320x180:d=2", "-pix_fmt", "yuv420p", clip]);
for (let i = 0; i < files; i++) {
  // A hundred folders of a few hundred files, as a media folder tends to be.
  const folder = join(tmp, "big", `set${String(i % 100).padStart(2, "0")}`);
  if (i < 100) mkdirSync(folder);
  linkSync(clip, join(folder, `clip${String(i).padStart(5, "0")}.mp4`));
}

const { app, url } = await startApp(bin, tmp);

/** The resident memory (MB) of the renderer processes of the browser this script started.
 *  @param {number} ancestor */
function rendererMb(ancestor) {
  let kb = 0;
  for (const pid of readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!cmdline.includes("--type=renderer") || !isDescendant(Number(pid), ancestor)) continue;
      kb += Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)?.[1] ?? 0);
    } catch {}
  }
  return kb / 1024;
}
/** @param {number} pid @param {number} ancestor */
function isDescendant(pid, ancestor) {
  for (let p = pid; p > 1; ) {
    if (p === ancestor) return true;
    p = Number(readFileSync(`/proc/${p}/stat`, "utf8").split(") ")[1].split(" ")[1]);
  }
  return false;
}

/** Milliseconds from `act`, given to a page at rest (the cards the last input brought have
 *  loaded), to the next frame the page draws after it.
 *  @param {import("playwright-core").Page} page @param {() => Promise<unknown>} act */
async function answer(page, act) {
  await page.waitForTimeout(1_000);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
  const started = await page.evaluate(() => performance.now());
  await act();
  return page.evaluate(
    (/** @type {number} */ t0) => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now() - t0), 0))),
    started,
  );
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
/** @param {number[]} v */
const summary = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, worst ${(s.at(-1) ?? 0).toFixed(0)} ms`;
};
try {
  /** @type {Record<string, number>} */
  const memory = {};
  for (const name of ["empty", "big"]) {
    const context = await browser.newContext({ viewport: { width: 1120, height: 720 }, reducedMotion: "reduce" });
    await context.addInitScript((folder) => {
      if (sessionStorage.getItem("seeded")) return;
      localStorage.setItem("kestara.onboarded", "1");
      localStorage.setItem("kestara.watchFolder", folder);
      sessionStorage.setItem("seeded", "1");
    }, join(tmp, name));
    const page = await context.newPage();
    await page.goto(url);
    const started = Date.now();
    await page.locator(".workspace-sidebar").getByRole("button", { name: "Biblioteca", exact: true }).click();
    await page.locator("[data-view=library]").waitFor();
    if (name === "big") await page.locator("[data-list=storage] .library-card").first().waitFor({ timeout: 300_000 });
    const shown = Date.now() - started;
    await page.waitForTimeout(3_000); // thumbnails of the first screen load
    /** @type {number[]} */
    const scrolls = [];
    /** @type {number[]} */
    const clicks = [];
    const grid = page.locator("[data-view=library]");
    await grid.hover();
    for (let i = 0; i < 20; i++) {
      scrolls.push(await answer(page, () => page.mouse.wheel(0, 900)));
      if (name !== "big") continue;
      // A card's tick box well inside the view.
      const spot = await page.evaluate(() => {
        for (const box of document.querySelectorAll("[data-list=storage] .library-card__check")) {
          const r = box.getBoundingClientRect();
          if (r.top > 120 && r.bottom < innerHeight - 120) return { x: r.left + 8, y: r.top + r.height / 2 };
        }
        return null;
      });
      if (spot) clicks.push(await answer(page, () => page.mouse.click(spot.x, spot.y)));
    }
    await page.waitForTimeout(2_000);
    memory[name] = rendererMb(process.pid);
    console.log(`${name}: list shown after ${shown} ms; scroll ${summary(scrolls)}` +
      (clicks.length ? `; click ${summary(clicks)}` : "") + `; renderer memory ${memory[name].toFixed(0)} MB`);
    await context.close();
  }
  console.log(`memory over the empty folder's: ${(memory.big - memory.empty).toFixed(0)} MB (${files} files)`);
} finally {
  await browser.close();
  stopApp(app, tmp);
}
