// The theme and the keyboard in Chromium, on the built stylesheet: the scheme choice, an accent
// set inline, density, the focus rings, every view in both themes with its switches, the catalog
// hero and a toast measured. Screenshots are compared loosely, never pixel by pixel; a switch's knob
// is found by its colour in a screenshot.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { es } from "../src/i18n/tables/es";
import { ARTIFACTS, shareBrowserAndBridge } from "./harness";

const TABS = ["catalog", "explore", "studio", "playlists", "library", "screens"] as const;

// The engine serves before the app starts, so that the app never launches one of its own while a
// test compares shots (a launch under load ends in the "restarted" banner).
const shared = shareBrowserAndBridge({ simulator: true });
const theme = (page: Page) => page.evaluate(() => document.documentElement.dataset.theme);

/** A screenshot of the page, kept under web-artifacts/. */
function shot(page: Page, name: string): Promise<Buffer> {
  return page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

/** Waits until only the test changes the page: the engine connected (the sidebar's now-playing
 *  block and the top bar's meeting button come with it) with no engine banner, the catalog's feeds
 *  answered, every picture in view loaded and the fonts ready, and then two shots a moment apart
 *  alike. A loaded machine otherwise finishes any of these between a test's two shots. */
async function holdStill(page: Page): Promise<void> {
  await page.locator(".workspace-now").waitFor({ timeout: 30_000 });
  await page.locator(".daemon-banner").waitFor({ state: "detached" });
  await page.waitForFunction(() => {
    const inView = (img: HTMLImageElement) => {
      const r = img.getBoundingClientRect();
      return r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
    };
    return !document.querySelector(".f-skeleton") && [...document.images].every((img) => img.complete || !inView(img));
  });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  let last = await page.screenshot();
  for (let tries = 0; tries < 20; tries++) {
    await page.waitForTimeout(250);
    const next = await page.screenshot();
    if (next.equals(last)) return;
    last = next;
  }
  throw new Error("the page kept changing");
}

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface Measures {
  /** Mean luminance (0–255) of each screenshot. */
  luminance: number[];
  /** Share of the pixels of each screenshot that differ (by more than 24 in a channel) from the first. */
  changed: number[];
  /** Per screenshot, the share of each box's pixels that stand out (by more than 6 in a channel:
   *  a skeleton is meant to be faint) from the pixel at (2, 2). */
  standOut: number[][];
}

/** Loose measures of screenshots of one size, decoded by a blank page of the same browser (the
 *  app's page would refuse the data URLs). */
async function measure(shots: Buffer[], boxes: Box[] = []): Promise<Measures> {
  const blank = await shared.browser.newPage();
  try {
    return await blank.evaluate(
      async ({ pngs, boxes }) => {
        const images = await Promise.all(
          pngs.map(async (b64) => {
            const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
            const g = new OffscreenCanvas(img.width, img.height).getContext("2d")!;
            g.drawImage(img, 0, 0);
            return g.getImageData(0, 0, img.width, img.height);
          }),
        );
        const differs = (a: Uint8ClampedArray, i: number, b: Uint8ClampedArray, j: number, limit = 24) =>
          Math.abs(a[i] - b[j]) > limit || Math.abs(a[i + 1] - b[j + 1]) > limit || Math.abs(a[i + 2] - b[j + 2]) > limit;
        const first = images[0].data;
        return {
          luminance: images.map(({ data }) => {
            let sum = 0;
            for (let i = 0; i < data.length; i += 4) sum += 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
            return sum / (data.length / 4);
          }),
          changed: images.map(({ data }) => {
            let count = 0;
            for (let i = 0; i < data.length; i += 4) if (differs(data, i, first, i)) count++;
            return count / (data.length / 4);
          }),
          standOut: images.map(({ data, width }) => {
            const ground = (2 * width + 2) * 4;
            return boxes.map((box) => {
              let count = 0;
              for (let y = Math.floor(box.y); y < Math.floor(box.y + box.height); y++)
                for (let x = Math.floor(box.x); x < Math.floor(box.x + box.width); x++)
                  if (differs(data, (y * width + x) * 4, data, ground, 6)) count++;
              return count / Math.max(1, Math.floor(box.width) * Math.floor(box.height));
            });
          }),
        };
      },
      { pngs: shots.map((png) => png.toString("base64")), boxes },
    );
  } finally {
    await blank.close();
  }
}

const FIXTURE = "http://fixture.invalid/primitives.html";
/** The part of the fixture's page its grid fills. */
const FIXTURE_CLIP = { x: 0, y: 0, width: 1120, height: 320 };

/** The primitives fixture under the stylesheet the bridge serves with the app's page. */
async function openFixture(): Promise<Page> {
  const index = await (await fetch(shared.world.appUrl)).text();
  const href = index.match(/href="(\/assets\/[^"]+\.css)"/)![1];
  const css = await (await fetch(`${shared.world.pageUrl}${href}`)).text();
  const html = readFileSync(join(import.meta.dirname, "fixtures", "primitives.html"), "utf8");
  const { page } = await shared.open({}, "about:blank");
  await page.route("http://fixture.invalid/**", (route) =>
    route.request().url().endsWith(".css")
      ? route.fulfill({ contentType: "text/css", body: css })
      : route.fulfill({ contentType: "text/html", body: html }),
  );
  await page.goto(FIXTURE);
  return page;
}

/** The box of the pixels of a switch's knob colour (within 24 in every channel) in a screenshot of
 *  the switch and 8 px to its right, where a knob could stick out; null when there are none. The
 *  knob is near-black on the lime track when on, light on graphite when off. */
async function knobBox(page: Page, box: Box, on: boolean): Promise<Box | null> {
  const clip = { x: box.x, y: box.y - 2, width: box.width + 8, height: box.height + 4 };
  const png = await page.screenshot({ clip });
  const knobColour = on ? [0x11, 0x15, 0x0a] : [0xf3, 0xf0, 0xe9];
  const blank = await shared.browser.newPage();
  try {
    const found = await blank.evaluate(
      async ({ b64, rgb }) => {
        const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
        const g = new OffscreenCanvas(img.width, img.height).getContext("2d")!;
        g.drawImage(img, 0, 0);
        const { data, width, height } = g.getImageData(0, 0, img.width, img.height);
        let [x0, y0, x1, y1] = [Infinity, Infinity, -1, -1];
        for (let y = 0; y < height; y++)
          for (let x = 0; x < width; x++) {
            const i = (y * width + x) * 4;
            if ([0, 1, 2].every((c) => Math.abs(data[i + c] - rgb[c]) <= 24)) [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
          }
        return x1 < 0 ? null : { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
      },
      { b64: png.toString("base64"), rgb: knobColour },
    );
    return found && { ...found, x: found.x + clip.x, y: found.y + clip.y };
  } finally {
    await blank.close();
  }
}

/** Checks every switch in view: its size, no element inside it, and, where the knob stands out
 *  from the page (on in the light theme, off in the dark one), one knob of its size in its track.
 *  Answers how many knobs were looked at. */
async function checkSwitches(page: Page, where: string, scheme: "light" | "dark"): Promise<number> {
  let looked = 0;
  for (const [i, toggle] of (await page.getByRole("switch").all()).entries()) {
    if (!(await toggle.isVisible())) continue;
    await toggle.scrollIntoViewIfNeeded();
    const box = (await toggle.boundingBox())!;
    const { large, children, on } = await toggle.evaluate((e) => ({
      large: e.classList.contains("switch--lg"),
      children: e.childElementCount,
      on: e.getAttribute("aria-checked") === "true",
    }));
    const label = `${where} switch ${i}`;
    expect([box.width, box.height], label).toEqual(large ? [44, 26] : [34, 20]);
    expect(children, label).toBe(0);
    if (on !== (scheme === "light")) continue;
    const knob = await knobBox(page, box, on);
    const size = large ? 20 : 14;
    expect(knob, label).not.toBeNull();
    expect([knob!.width <= size + 1, knob!.height <= size + 1], label).toEqual([true, true]);
    expect(knob!.x + knob!.width, label).toBeLessThanOrEqual(box.x + box.width + 0.5);
    looked += 1;
  }
  return looked;
}

/** Whether a keyboard-focused control inside `area` takes its ring 3 px outside. */
async function ringOffset(page: Page, control: Locator): Promise<string> {
  await control.focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  return page.evaluate(() => {
    const e = document.activeElement!;
    return `${e.matches(":focus-visible")} ${getComputedStyle(e).outlineWidth} ${getComputedStyle(e).outlineOffset}`;
  });
}

describe("theme and keyboard", () => {
  it("follows the system under auto, keeps a stored choice, and a light page is lighter", async () => {
    const { page } = await shared.open({ colorScheme: "dark" });
    await page.locator(".app-shell").waitFor();
    expect(await theme(page)).toBe("dark");
    const darkShot = await shot(page, "theme-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(() => theme(page)).toBe("light");
    const {
      luminance: [dark, light],
      changed: [, changed],
    } = await measure([darkShot, await shot(page, "theme-light")]);
    expect(light).toBeGreaterThan(dark + 60);
    // The catalog hero's picture, near half the window, looks alike in both themes.
    expect(changed).toBeGreaterThan(0.35);
    expect(await page.evaluate(() => localStorage.getItem("kestara.theme"))).toBeNull();

    const stored = (await shared.open({ colorScheme: "dark", storage: { "kestara.theme": "light" } })).page;
    await stored.locator(".app-shell").waitFor();
    expect(await theme(stored)).toBe("light");
    await stored.emulateMedia({ colorScheme: "light" });
    await stored.emulateMedia({ colorScheme: "dark" });
    expect(await theme(stored)).toBe("light");
  });

  it("recolours the current tab and the focus ring with an inline accent; primary keeps its colour", async () => {
    const { page } = await shared.open({ storage: { "kestara.density": "compact" } });
    await page.locator(".app-shell").waitFor();
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--f-density").trim())).toBe("0.7");
    // The app's own card grids take the density too.
    const grid = page.locator(".catalog-grid").first();
    await grid.waitFor();
    expect(await grid.evaluate((e) => getComputedStyle(e).columnGap)).toBe("12.6px");
    await holdStill(page);
    const before = await shot(page, "accent-before");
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
    // Only the current tab and the ring took the accent.
    const { changed } = await measure([before, await shot(page, "accent-after")]);
    expect(changed[1]).toBeGreaterThan(0);
    expect(changed[1]).toBeLessThan(0.03);
  });

  it("reaches every tab in order with Tab, selects with Enter, and draws no ring after a click", async () => {
    const { page } = await shared.open();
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

  it("draws every view in both themes with one knob to a switch, the hero, a centred toast and the wider rings", async () => {
    const { page } = await shared.open({ storage: { "kestara.settingsSection": "engine" } });
    await holdStill(page);
    // Chromium here runs on Linux: the page names the keys as Linux does.
    expect(await page.locator(".hero kbd").textContent()).toBe("Ctrl K");
    expect((await page.locator(".hero").boundingBox())!.height).toBeGreaterThanOrEqual(540);
    const actions = await page.locator(".hero__actions .btn").evaluateAll((all) => all.map((b) => [b.getBoundingClientRect().height, getComputedStyle(b).borderRadius]));
    expect(new Set(actions.map(String))).toEqual(new Set(["44,999px"]));
    const shade = await page.locator(".catalog-backdrop__shade").evaluate((e) => getComputedStyle(e).backgroundImage);
    for (const stop of ["rgba(8, 15, 22, 0.82) 0%", "rgba(8, 15, 22, 0.12) 85%", "rgba(0, 0, 0, 0) 25%", "rgba(8, 15, 22, 0.94) 100%"])
      expect(shade).toContain(stop);
    expect(await ringOffset(page, page.locator(".hero button").first())).toBe("true 2px 3px");

    let knobs = 0;
    for (const tab of [...TABS, "settings"] as const) {
      await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav[tab], exact: true }).click();
      await page.locator(`.app-main--${tab}`).waitFor();
      const shots: Buffer[] = [];
      for (const scheme of ["dark", "light"] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await holdStill(page);
        shots.push(await shot(page, `view-${tab}-${scheme}`));
        knobs += await checkSwitches(page, `${tab} ${scheme}`, scheme);
      }
      const { luminance } = await measure(shots);
      expect(luminance[1], tab).toBeGreaterThan(luminance[0] + 40);
      if (["studio", "playlists", "library", "screens"].includes(tab))
        expect(await ringOffset(page, page.locator(`.view--${tab} button`).first()), tab).toBe("true 2px 3px");
      const hint = { explore: "Ctrl K", library: "Ctrl + O" }[tab as string];
      if (hint) expect(await page.locator(`.view--${tab} kbd`).first().textContent()).toBe(hint);
    }
    expect(knobs).toBeGreaterThanOrEqual(4);

    // Without the web service a built-in item cannot be staged: the failure shows as a toast.
    await page.emulateMedia({ colorScheme: "dark" });
    await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.catalog, exact: true }).click();
    await page.locator("[data-grid] [data-item-id]").first().locator("xpath=..").getByRole("button", { name: es.ui.setWallpaper }).click();
    const toast = page.locator(".notice-toast");
    await toast.waitFor({ timeout: 30_000 });
    const box = (await toast.boundingBox())!;
    const sidebar = (await page.locator(".workspace-sidebar").boundingBox())!.width;
    expect(box.width).toBeLessThanOrEqual(560);
    expect(box.x + box.width / 2).toBeCloseTo((1120 + sidebar) / 2, 0);
    expect(box.y + box.height).toBeCloseTo(720 - 32 - 64, 0);
    expect(await toast.evaluate((e) => [getComputedStyle(e).maxWidth, getComputedStyle(e).borderColor, getComputedStyle(e).backgroundColor])).toEqual([
      "560px", "rgb(215, 248, 107)", "rgb(27, 28, 36)",
    ]);
    await shot(page, "toast-dark");
  });

  it("draws every primitive of the stylesheet in both themes, its grid gap scaled by density", async () => {
    const shots: Buffer[] = [];
    let boxes: Box[] = [];
    let names: string[] = [];
    const page = await openFixture();
    for (const [name, scheme, density] of [
      ["dark", "dark", 1],
      ["light", "light", 1],
      ["compact", "dark", 0.7],
    ] as const) {
      // Set on the root as the app sets them.
      await page.evaluate(([scheme, density]) => {
        document.documentElement.dataset.theme = scheme;
        document.documentElement.style.setProperty("--f-density", String(density));
      }, [scheme, density] as const);
      expect(await page.locator(".f-grid").evaluate((e) => getComputedStyle(e).rowGap)).toBe(`${18 * density}px`);
      const cells = await page.locator("[data-primitive]").evaluateAll((all) =>
        all.map((cell) => {
          const { x, y, width, height } = cell.firstElementChild!.getBoundingClientRect();
          return { name: cell.getAttribute("data-primitive")!, box: { x, y, width, height }, right: cell.getBoundingClientRect().right };
        }),
      );
      // The first two cells share a row: the gap between them is the grid's.
      expect(await page.locator("[data-primitive]").nth(1).evaluate((e) => e.getBoundingClientRect().x) - cells[0].right)
        .toBeCloseTo(18 * density, 1);
      if (name === "light") {
        names = cells.map((cell) => cell.name);
        boxes = cells.map((cell) => cell.box);
      }
      for (const { box } of cells) expect(box.width * box.height).toBeGreaterThan(0);
      shots.push(await page.screenshot({ path: join(ARTIFACTS, `fixture-${name}.png`), clip: FIXTURE_CLIP }));
    }
    const { luminance, changed, standOut } = await measure(shots, boxes);
    expect(luminance[1]).toBeGreaterThan(luminance[0] + 60);
    expect(changed[1]).toBeGreaterThan(0.5);
    // Density moves the cells closer; the colours stay.
    expect(Math.abs(luminance[2] - luminance[0])).toBeLessThan(8);
    expect(changed[2]).toBeGreaterThan(0.001);
    expect(changed[2]).toBeLessThan(changed[1]);
    for (const theme of [0, 1]) standOut[theme].forEach((share, i) => expect(share, names[i]).toBeGreaterThan(0.05));
  });
});
