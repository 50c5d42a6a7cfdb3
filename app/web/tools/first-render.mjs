// Time to first render of the built page through kestara-ui's dev bridge, by hand on a release
// build (the engine is kestarad-sim unless a kestarad sits beside the app):
//   node tools/first-render.mjs build/release/bin [loads]
// Each load is a fresh Chromium profile; it prints the median and p90 of the first contentful
// paint, of the moment `.app-shell` is in the page and of "catalog visible" (the first card of the
// trending grid), all from the start of navigation. With KESTARA_SERVICE_ORIGIN pointing at a
// running corvane-service the grid mixes its items with the built-in table.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { startApp, stopApp } from "./dev-bridge-app.mjs";

const bin = process.argv[2];
const loads = Number(process.argv[3] ?? 20);
if (!bin) {
  console.error("usage: node tools/first-render.mjs <bin folder> [loads]");
  process.exit(2);
}
const tmp = mkdtempSync(join(tmpdir(), "kestara-first-render-"));
const { app, url } = await startApp(bin, tmp);

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
/** @type {number[]} */
const fcp = [];
/** @type {number[]} */
const shell = [];
/** @type {number[]} */
const catalog = [];
try {
  for (let i = 0; i < loads; i++) {
    const context = await browser.newContext({ viewport: { width: 1120, height: 720 }, reducedMotion: "reduce" });
    await context.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const marks = document.documentElement.dataset;
        if (!marks.shellAt && document.querySelector(".app-shell")) marks.shellAt = String(performance.now());
        if (!marks.catalogAt && document.querySelector("[data-grid=trending] [data-item-id]")) marks.catalogAt = String(performance.now());
        if (marks.shellAt && marks.catalogAt) observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(".app-shell", { timeout: 30_000 });
    await page.waitForSelector("[data-grid=trending] [data-item-id]", { timeout: 30_000 });
    await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0, null, { timeout: 30_000 });
    const [paint, at, visible] = await page.evaluate(() => [
      performance.getEntriesByName("first-contentful-paint")[0].startTime,
      Number(document.documentElement.dataset.shellAt),
      Number(document.documentElement.dataset.catalogAt),
    ]);
    fcp.push(paint);
    shell.push(at);
    catalog.push(visible);
    await context.close();
  }
} finally {
  await browser.close();
  stopApp(app, tmp);
}
/** @param {number[]} values @param {number} q */
const at = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(q * values.length) - 1)];
/** @param {string} name @param {number[]} values */
const show = (name, values) => console.log(`${name}: median ${at(values, 0.5).toFixed(0)} ms, p90 ${at(values, 0.9).toFixed(0)} ms (n=${values.length})`);
show("first contentful paint", fcp);
show(".app-shell present", shell);
show("catalog visible", catalog);
