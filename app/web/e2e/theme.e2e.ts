// The theme and the keyboard in Chromium, on the built stylesheet: the scheme choice, an accent
// set inline, density, and the focus rings. Screenshots are compared loosely, never pixel by pixel.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { es } from "../src/i18n/tables/es";
import { ARTIFACTS, type Opened, openPage, shareBrowserAndBridge } from "./harness";

const TABS = ["catalog", "explore", "studio", "playlists", "library", "screens"] as const;

const shared = shareBrowserAndBridge();
let opened: Opened | null = null;
afterEach(async () => {
  if (opened) {
    expect(opened.problems).toEqual([]);
    await opened.context.close();
  }
  opened = null;
});

const theme = (page: Page) => page.evaluate(() => document.documentElement.dataset.theme);

/** Mean luminance (0–255) of a screenshot, decoded by a blank page of the same browser (the app's
 *  page would refuse the data URL). */
async function luminance(page: Page, name: string): Promise<number> {
  const png = await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
  const blank = await shared.browser.newPage();
  try {
    return await blank.evaluate(async (b64) => {
    const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
    const canvas = new OffscreenCanvas(img.width, img.height);
    const g = canvas.getContext("2d")!;
    g.drawImage(img, 0, 0);
    const { data } = g.getImageData(0, 0, img.width, img.height);
    let sum = 0;
    for (let i = 0; i < data.length; i += 4) sum += 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
    return sum / (data.length / 4);
    }, png.toString("base64"));
  } finally {
    await blank.close();
  }
}

describe("theme and keyboard", () => {
  it("follows the system under auto, keeps a stored choice, and a light page is lighter", async () => {
    opened = await openPage(shared.browser, shared.world.appUrl, { colorScheme: "dark" });
    const { page } = opened;
    await page.locator(".app-shell").waitFor();
    expect(await theme(page)).toBe("dark");
    const dark = await luminance(page, "theme-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(() => theme(page)).toBe("light");
    const light = await luminance(page, "theme-light");
    expect(light).toBeGreaterThan(dark + 60);
    expect(await page.evaluate(() => localStorage.getItem("kestara.theme"))).toBeNull();
    await opened.context.close();

    opened = await openPage(shared.browser, shared.world.appUrl, { colorScheme: "dark", storage: { "kestara.theme": "light" } });
    await opened.page.locator(".app-shell").waitFor();
    expect(await theme(opened.page)).toBe("light");
    await opened.page.emulateMedia({ colorScheme: "light" });
    await opened.page.emulateMedia({ colorScheme: "dark" });
    expect(await theme(opened.page)).toBe("light");
  });

  it("recolours the current tab and the focus ring with an inline accent; primary keeps its colour", async () => {
    opened = await openPage(shared.browser, shared.world.appUrl, { storage: { "kestara.density": "compact" } });
    const { page } = opened;
    await page.locator(".app-shell").waitFor();
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--f-density").trim())).toBe("0.7");
    const before = await luminance(page, "accent-before");
    await page.evaluate(() => {
      document.documentElement.style.setProperty("--f-accent", "#ff0000");
      document.documentElement.style.setProperty("--f-accent-strong", "#cc0000");
      const primary = document.createElement("button");
      primary.className = "btn btn--primary e2e-primary";
      primary.textContent = "primary";
      document.body.appendChild(primary);
    });
    const current = page.locator('.workspace-sidebar__tab[aria-current="page"]');
    expect(await current.evaluate((e) => getComputedStyle(e).color)).toBe("rgb(255, 0, 0)");
    expect(await page.locator(".e2e-primary").evaluate((e) => getComputedStyle(e).backgroundColor)).toBe("rgb(215, 248, 107)");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement!);
      return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
    });
    expect(ring).toBe("solid 2px rgb(255, 0, 0) 2px");
    const after = await luminance(page, "accent-after");
    expect(Math.abs(after - before)).toBeGreaterThan(0.01);
  });

  it("reaches every tab in order with Tab, selects with Enter, and draws no ring after a click", async () => {
    opened = await openPage(shared.browser, shared.world.appUrl);
    const { page } = opened;
    await page.locator(".app-shell").waitFor();
    const names: string[] = [];
    for (let i = 0; i < 20 && names.length < TABS.length; i++) {
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => {
        const e = document.activeElement as HTMLElement;
        return e.classList.contains("workspace-sidebar__tab") ? e.textContent : null;
      });
      if (focused) names.push(focused);
    }
    expect(names).toEqual(TABS.map((id) => es.nav[id]));
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement!);
      return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineOffset}`;
    });
    expect(ring).toBe("solid 2px 2px");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".workspace-title").textContent()).toBe(es.nav.screens);

    // A header button takes its ring 3 px outside.
    await page.getByRole("button", { name: es.topbar.search }).focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineOffset)).toBe("3px");

    await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.studio }).click();
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe("none");
  });
});
