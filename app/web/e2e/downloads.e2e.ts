// The download queue as the engine publishes it, drawn by the library tab's downloads panel.
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { es } from "../src/i18n/tables/es";
import { ENTRIES } from "./entries";
import { ARTIFACTS, World, exchange, launchBrowser, openPage } from "./harness";

let browser: Browser;
let world: World;
let control = "";

beforeAll(async () => {
  browser = await launchBrowser();
  world = new World();
  control = await world.startSimulator();
  await world.startBridge();
});
afterAll(async () => {
  await browser?.close();
  world?.stop();
});


describe("the downloads panel", () => {
  it("shows every status the engine publishes", async () => {
    const { context, page, problems } = await openPage(browser, world.appUrl);
    await expect.poll(() => page.locator(".topbar__chip").textContent(), { timeout: 15_000 }).toBe(es.topbar.live);
    await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.library, exact: true }).click();
    expect(await exchange(control, `downloads-event ${JSON.stringify(ENTRIES)}`, false)).toBe("ok");
    const rows = page.locator(".downloads__row");
    await expect.poll(() => rows.count()).toBe(ENTRIES.length);
    const metas = await page.locator(".downloads__meta").allTextContents();
    const s = es.downloads.status;
    expect(metas).toEqual([
      `${s.pending} · 0 B`,
      `${s.downloading} 0 % · 1.5 KB / 2 MB`,
      `${s.downloading} ${es.downloads.indeterminate} · 1023 B`,
      `${s.done} · 2 MB / 2 MB`,
      `${s.failed} · 0 B`,
      `${s.cancelled} · 0 B`,
    ]);
    expect(await page.locator(".downloads__name").allTextContents()).toEqual([
      ENTRIES[0].url, "Lluvia", ENTRIES[2].url, ENTRIES[3].url, ENTRIES[4].url, "Nieve"]);
    expect(await page.locator(".downloads__error").allTextContents()).toEqual(["curl: (22) 404"]);
    expect(await page.locator('.downloads__row [role="progressbar"], .downloads__bar').count()).toBe(3);
    expect(await page.getByRole("button", { name: es.downloads.cancel }).count()).toBe(3);
    expect(await page.getByRole("button", { name: es.downloads.retry }).count()).toBe(2);
    await page.screenshot({ path: join(ARTIFACTS, "downloads.png") });
    expect(await exchange(control, "downloads-event [{\"id\":1}]", false)).toMatch(/^error: /);
    expect(problems).toEqual([]);
    await context.close();
  });
});
