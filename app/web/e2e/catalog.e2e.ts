// The catalog side of the page against the real web service (corvane-service on a free port with
// placeholder built-in media), kestara-ui's dev bridge pointed at it and kestarad-sim with two
// screens: the first start in Spanish, Explore's one query per pause, applying built-in and web
// items, the screen chooser (following a change made while it is open), the try-on's per-screen
// revert and its end when another wallpaper takes over, every language, and the service down;
// and a first start of the service whose catalog grows while the page is open.
import { linkSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { LANGUAGES } from "../src/i18n/languages";
import { TEXT_PATHS } from "../src/i18n/keys";
import { es } from "../src/i18n/tables/es";
import { ARTIFACTS, exchange, openPage, shareBrowserAndBridge, SHARED_MEDIA, World, type PageOptions } from "./harness";

const shared = shareBrowserAndBridge({ simulator: true, simulatorArgs: ["--screens", "1,2:2560x1440"], service: true });

let nextId = 5000;
async function engine(method: string, params?: unknown): Promise<Record<string, any>> {
  const reply = JSON.parse(await exchange(shared.world.socket, JSON.stringify({ id: ++nextId, method, params })));
  if (reply.ok !== true) throw new Error(`${method}: ${reply.error}`);
  return reply.result;
}
const state = () => engine("get_state");
const control = (line: string) => exchange(shared.control, line, false);
/** A screenshot once the pictures in view have loaded (or after 5 s). */
async function shot(page: Page, name: string) {
  await page
    .waitForFunction(() => [...document.images].every((img) => img.complete || img.getBoundingClientRect().top > innerHeight), null, { timeout: 5_000 })
    .catch(() => {});
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}
const uiLog = () => {
  try {
    return readFileSync(join(shared.world.tmp, "ui.log"), "utf8");
  } catch {
    return "";
  }
};

/** The page, connected to the engine, on the catalog with its trending grid filled. */
async function openCatalog(options: PageOptions = {}): Promise<Page> {
  const { page } = await shared.open(options);
  await page.locator("[data-grid=trending] [data-item-id]").first().waitFor();
  await expect.poll(() => page.locator(".topbar__chip").textContent()).not.toBe(es.status.connecting);
  return page;
}
/** A press of the real pointer in the middle of what `target` finds. */
async function pointerClick(page: Page, target: Locator) {
  await target.scrollIntoViewIfNeeded();
  const box = (await target.boundingBox())!;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}
const sidebar = (page: Page, name: string) => page.locator(".workspace-sidebar").getByRole("button", { name, exact: true });
const card = (page: Page, id: string) => page.locator(`[data-grid] [data-item-id="${id}"]`).first();

/** Every button label the page's primary detail button takes until stopped. */
async function recordLabels(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __labels: string[] }).__labels = seen;
    new MutationObserver(() => {
      const text = document.querySelector(".detail-actions .btn--primary")?.textContent ?? "";
      if (seen.at(-1) !== text) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  return () => page.evaluate(() => (window as unknown as { __labels: string[] }).__labels);
}

// ffmpeg as the seed runs it, held until the gate file exists (or the service is gone); then it
// makes its output by copying the file a whole start made.
const HELD_FFMPEG = `#!/bin/sh
for out; do :; done
while [ ! -e "$SEED_GATE" ] && kill -0 $PPID 2>/dev/null; do sleep 0.05; done
name=$(basename "$out" | sed 's/^\\.tmp-[0-9]*-//')
exec cp "$SEED_WHOLE/$name" "$out"
`;

describe("a first start of the web service", () => {
  it("fills in the collections and the category tiles as the seed's files are made, without a reload", async () => {
    const whole = shared.world.serviceOrigin;
    const ask = async (path: string) => (await fetch(`${whole}${path}`)).json();
    // Every file of the service's "music" items is still to be made.
    const music: { id: string; collectionId?: string; [k: string]: unknown }[] = (await ask("/v1/catalog?category=music&limit=200")).items;
    const files = new Set(music.flatMap((item) => JSON.stringify(item).match(/\/v1\/assets\/custom\/[^"?]+/g) ?? []).map((url) => basename(url)));
    const collection = music[0].collectionId!;
    const full = (await ask("/v1/collections")).collections.find((c: { id: string }) => c.id === collection).itemCount;
    const world = new World();
    try {
      const media = join(world.tmp, "media");
      const fakeBin = join(world.tmp, "fake-bin");
      mkdirSync(media);
      mkdirSync(fakeBin);
      for (const name of readdirSync(SHARED_MEDIA))
        if (!files.has(name) && !name.startsWith(".")) linkSync(join(SHARED_MEDIA, name), join(media, name));
      writeFileSync(join(fakeBin, "ffmpeg"), HELD_FFMPEG, { mode: 0o755 });
      const gate = join(world.tmp, "gate");
      await world.startService({ media, env: { PATH: `${fakeBin}:${process.env.PATH}`, SEED_GATE: gate, SEED_WHOLE: SHARED_MEDIA } });
      await world.startBridge();
      const { page, context, problems } = await openPage(shared.browser, world.appUrl);
      try {
        const card = page.locator(`.collection-card[data-collection-id="${collection}"]`);
        const count = (n: number) => es.collections.count.replace("{n}", String(n));
        const tile = page.locator(".category-tile").filter({ hasText: es.category.music });
        const tileIds = () => tile.locator("[data-item-id], img").evaluateAll((all) => all.map((e) => e.getAttribute("src") ?? ""));
        // The collection shows what is there so far: fewer items than a whole start has.
        const shown = async () => Number((await card.locator(".muted").textContent({ timeout: 30_000 }))?.match(/\d+/)?.[0]);
        expect(await shown()).toBeLessThan(full);
        const before = await tileIds();
        expect(before.some((src) => src.includes("/v1/"))).toBe(false);
        // An open collection fills in too, its header count with it.
        await card.click();
        const head = page.locator(".view--collection .view-head .muted");
        expect(Number((await head.textContent())?.match(/\d+/)?.[0])).toBeLessThan(full);
        writeFileSync(gate, "");
        await expect.poll(() => head.textContent(), { timeout: 60_000 }).toBe(count(full));
        expect(await page.locator(".view--collection .catalog-grid .card-media").count()).toBe(full);
        await page.locator(".view--collection .view-head button").click();
        await expect.poll(() => card.textContent(), { timeout: 60_000 }).toContain(count(full));
        await expect.poll(async () => (await tileIds()).some((src) => src.startsWith(world.serviceOrigin)), { timeout: 30_000 }).toBe(true);
        expect(problems).toEqual([]);
      } finally {
        await context.close();
      }
    } finally {
      world.stop();
    }
  });
});

describe("the catalog", () => {
  it("opens in Spanish on the built-in collections, theme pills and the service's app sections", async () => {
    for (const scheme of ["light", "dark"] as const) {
      const page = await openCatalog({ colorScheme: scheme });
      await page.locator("[data-section-id]").first().waitFor();
      await page.locator("[data-collection-id]").first().waitFor();
      expect(await page.locator("[data-collection-id] .collection-card__title").allTextContents()).toEqual(
        expect.arrayContaining(["Anime Duskline", "Autos & JDM Nocturno", "Lo-fi & Estudio", "Bosques y Niebla", "Espacio Profundo", "Minimalismo Oscuro"]),
      );
      const pills = page.getByRole("group", { name: "Corvane Duskline" }).getByRole("button");
      expect(await pills.allTextContents()).toEqual(["Todos", "Anime", "Autos & JDM", "Glamour & Bikini", "Lo-fi & Estudio", "Bosques", "Espacio", "Minimal"]);
      expect(await page.locator("[data-section-id] h2").allTextContents()).toEqual([expect.stringContaining("Selección"), expect.stringContaining("Novedades")]);
      expect(await page.locator(".hero .eyebrow").textContent()).toBe("Destacado");
      await shot(page, `catalog-${scheme}`);
    }
  });

  it("lets Explore ask once for a typed word and once more for the latest order", async () => {
    for (const scheme of ["light", "dark"] as const) {
      const { page } = await shared.open({ colorScheme: scheme });
      const queries: URLSearchParams[] = [];
      page.on("request", (r) => {
        const url = new URL(r.url());
        if (url.pathname === "/v1/catalog") queries.push(url.searchParams);
      });
      await sidebar(page, es.nav.explore).click();
      await page.locator("[data-grid=explore] [data-item-id]").first().waitFor();
      // The page's timers wait while the word is typed, so that a loaded machine's gaps between
      // keys cannot run out the debounce; they run again once it is typed.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.getByRole("searchbox").pressSequentially("lluvia", { delay: 40 });
      await page.clock.resume();
      await expect.poll(() => queries.filter((q) => q.get("q") === "lluvia").length).toBe(1);
      await expect.poll(async () => {
        const titles = await page.locator("[data-grid=explore] .card-title").allTextContents();
        return titles.length > 0 && titles.every((t) => /lluvia/i.test(t));
      }).toBe(true);
      expect(queries.filter((q) => (q.get("q") ?? "").length > 0).map((q) => q.get("q"))).toEqual(["lluvia"]);
      await page.getByRole("combobox").selectOption("latest");
      await expect.poll(() => queries.at(-1)?.get("feed")).toBe("latest");
      // The top bar's search while Explore is shown only focuses the field: the words, the filter
      // and the order stay, and nothing is asked again.
      const nature = page.locator("[data-view=explore]").getByRole("button", { name: es.category.nature, exact: true });
      await pointerClick(page, nature);
      await expect.poll(() => queries.at(-1)?.get("category")).toBe("nature");
      await page.locator("[data-grid=explore] [data-item-id]").first().waitFor();
      const asked = queries.length;
      await pointerClick(page, page.getByRole("button", { name: es.topbar.search, exact: true }));
      await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.type)).toBe("search");
      await page.waitForTimeout(600);
      expect(await page.getByRole("searchbox").inputValue()).toBe("lluvia");
      expect(await nature.getAttribute("aria-pressed")).toBe("true");
      expect(await page.getByRole("combobox").inputValue()).toBe("latest");
      expect(queries.length).toBe(asked);
      await page.getByRole("button", { name: es.ui.clearSearch }).first().click();
      await shot(page, `explore-${scheme}`);
    }
  });

  it("applies a built-in item from its page to the only screen, staged by the app", async () => {
    expect(await control("screens 1")).toBe("ok");
    const page = await openCatalog();
    await card(page, "duskline:ultimo-tren").dblclick();
    await page.locator('[data-view="detail"][data-item-id="duskline:ultimo-tren"]').waitFor();
    const labels = await recordLabels(page);
    await page.getByRole("button", { name: es.detail.apply, exact: true }).click();
    await expect.poll(async () => (await state()).current?.path ?? "", { timeout: 20_000 }).toMatch(/\/duskline-anime\.mp4$/);
    await page.getByText(es.detail.appliedHint).waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect((await labels()).some((l) => l === es.detail.applying || l.startsWith(es.detail.downloading.replace(/…$/, "")))).toBe(true);
    await expect.poll(uiLog).toMatch(/Z apply applied Último tren\n/);
    await shot(page, "detail-dark");
    const light = await shared.open({ colorScheme: "light" });
    await card(light.page, "duskline:ultimo-tren").dblclick();
    await light.page.locator('[data-view="detail"]').waitFor();
    await shot(light.page, "detail-light");
  });

  it("applies a web item through the engine's download", async () => {
    const page = await openCatalog();
    const hero = await page.locator(".catalog-backdrop").getAttribute("data-item-id");
    expect(hero).toMatch(/^cv:/);
    await page.locator(".hero__actions .btn--primary").click();
    await expect.poll(async () => (await state()).current?.path ?? "", { timeout: 30_000 }).toMatch(/\/\.cache\/kestara\/media\/[^/]+$/);
    const title = (await page.locator(".hero__title").textContent())!;
    await expect.poll(uiLog).toContain(` apply applied ${title}\n`);
    // What plays is named by the item's own title, not by its file in the cache.
    const served = await (await fetch(`${shared.world.serviceOrigin}/v1/catalog/item?id=${encodeURIComponent(hero!)}`)).json();
    await expect.poll(() => page.locator(".workspace-now__title").textContent()).toBe(served.item.title);
  });

  it("asks where with two screens: cancel and Escape send nothing, a screen changes only itself", async () => {
    expect(await control("screens 1 2:2560x1440")).toBe("ok");
    await expect.poll(async () => (await state()).screens).toEqual(["1", "2"]);
    for (const scheme of ["light", "dark"] as const) {
      const page = await openCatalog({ colorScheme: scheme });
      const before = await state();
      const dialog = page.getByRole("dialog", { name: es.screenPick.title });
      const ask = () => card(page, "duskline:tinta-y-neon").locator("xpath=..").getByRole("button", { name: es.ui.setWallpaper }).click();
      await ask();
      await dialog.waitFor();
      expect(await dialog.locator(".screen-card strong").allTextContents()).toEqual([es.picker.allDisplays, "Display 1", "Display 2"]);
      await shot(page, `screen-pick-${scheme}`);
      await dialog.getByRole("button", { name: es.playlists.cancel }).click();
      await ask();
      await dialog.waitFor();
      await page.keyboard.press("Escape");
      expect(await dialog.count()).toBe(0);
      await page.waitForTimeout(300);
      const after = await state();
      expect([after.per_screen, after.downloads.length, after.current]).toEqual([before.per_screen, before.downloads.length, before.current]);
    }
    const page = await openCatalog();
    await card(page, "duskline:tinta-y-neon").locator("xpath=..").getByRole("button", { name: es.ui.setWallpaper }).click();
    // A wallpaper changed from outside while the dialog is open shows in its "currently" line.
    const second = page.getByRole("dialog").locator('[data-screen-id="2"]');
    await second.waitFor();
    const first = (await state()).per_screen["1"];
    const currently = es.picker.currently.replace("{name}", basename(first.path));
    expect(await second.textContent()).not.toContain(currently);
    await engine("apply", { item: first, screens: ["2"] });
    await expect.poll(() => second.textContent()).toContain(currently);
    const before = (await state()).per_screen;
    await second.click();
    await expect.poll(async () => (await state()).per_screen["2"]?.path ?? "", { timeout: 20_000 }).toMatch(/duskline-anime2\.mp4$/);
    expect((await state()).per_screen["1"]).toEqual(before["1"]);
  });

  it("puts back each screen's own wallpaper when a try-on is reverted", async () => {
    const before = (await state()).per_screen;
    expect(before["1"].path).not.toBe(before["2"].path);
    const page = await openCatalog();
    await card(page, "duskline:lluvia-en-la-ventana").dblclick();
    await page.getByRole("button", { name: es.detail.try30s }).click();
    await page.getByRole("dialog").getByRole("button", { name: new RegExp(es.picker.allDisplays) }).click();
    await expect.poll(async () => (await state()).per_screen["1"]?.path ?? "", { timeout: 20_000 }).toMatch(/duskline-lofi\.mp4$/);
    expect((await state()).per_screen["2"].path).toMatch(/duskline-lofi\.mp4$/);
    await page.getByRole("button", { name: es.detail.trialRevert }).click();
    await expect.poll(async () => (await state()).per_screen).toEqual(before);
  });

  it("ends a try-on without putting anything back once the engine shows another wallpaper", async () => {
    const before = (await state()).per_screen;
    expect(before["1"].path).not.toBe(before["2"].path);
    const page = await openCatalog();
    // The page's timers run on a clock the test can move on.
    await page.clock.install();
    await card(page, "duskline:medianoche-gt").dblclick();
    await page.getByRole("button", { name: es.detail.try30s }).click();
    await page.getByRole("dialog").getByRole("button", { name: new RegExp(es.picker.allDisplays) }).click();
    await expect.poll(async () => (await state()).per_screen["2"]?.path ?? "", { timeout: 20_000 }).not.toBe(before["2"].path);
    const tried = (await state()).per_screen["2"];
    const toast = page.locator(".trial-toast");
    await toast.waitFor();
    // Another program (the tray, a link) puts the second screen's old wallpaper on the first.
    await engine("apply", { item: before["2"], screens: ["1"] });
    await toast.waitFor({ state: "detached" });
    await page.clock.runFor(31_000);
    await page.waitForTimeout(500);
    expect((await state()).per_screen).toEqual({ "1": before["2"], "2": tried });
  });

  it("renders the catalog, Explore and a detail page in every language without a raw key", async () => {
    const raw = (text: string) => [...TEXT_PATHS.filter((path) => text.includes(path)), ...(text.match(/\{\w+\}/g) ?? [])];
    for (const { code: lang } of LANGUAGES) {
      const page = await openCatalog({ storage: { "kestara.lang": lang } });
      expect(raw(await page.locator("body").innerText())).toEqual([]);
      await page.locator(".workspace-sidebar button").nth(1).click();
      await page.locator("[data-grid=explore] [data-item-id]").first().waitFor();
      expect(raw(await page.locator("body").innerText())).toEqual([]);
      await page.locator("[data-grid=explore] .card-details").first().click();
      await page.locator('[data-view="detail"]').waitFor();
      expect(raw(await page.locator("body").innerText())).toEqual([]);
      await page.context().close();
    }
  });

  it("opens and applies built-in items by link without asking the service about them", async () => {
    const { world } = shared;
    expect(await control("screens 1")).toBe("ok");
    const page = await openCatalog();
    // The service names no id in its log (paths only): the page's requests are watched for the
    // ids, the log for the item and download-link paths, which a built-in id must never reach.
    const asked: string[] = [];
    page.on("request", (r) => /ultimo-tren|medianoche-gt|duskline(:|%3A)/i.test(r.url()) && asked.push(r.url()));
    const itemOrLink = () => world.serviceLog.filter((line) => /^\S+ \/v1\/(catalog\/item|media\/dl) /.test(line));
    const before = itemOrLink().length;

    expect(world.forward("kestara://open/duskline:ultimo-tren")).toBe(0);
    await page.locator('[data-view="detail"][data-item-id="duskline:ultimo-tren"]').waitFor();
    expect(await page.locator("main").getAttribute("class")).toBe("app-main app-main--detail");

    expect(world.forward("kestara://apply/duskline:medianoche-gt")).toBe(0);
    const dialog = page.getByRole("dialog", { name: es.urlScheme.title });
    await dialog.getByRole("button", { name: es.urlScheme.apply }).click();
    await expect.poll(async () => (await state()).current?.path ?? "", { timeout: 20_000 }).toMatch(/\/duskline-car\.mp4$/);
    await dialog.waitFor({ state: "detached" });

    expect(asked).toEqual([]);
    expect(itemOrLink().length).toBe(before);
  });

  it("keeps the built-in items browsable with the service down, and a failed staging changes nothing", async () => {
    shared.world.stopService();
    expect(await control("screens 1")).toBe("ok");
    const page = await openCatalog();
    expect(await page.locator(".hero__title").textContent()).toBe("Último tren");
    await expect.poll(() => page.locator(".offline-note").first().textContent()).toContain(es.catalog.offline);
    expect(await page.locator("[data-section-id]").count()).toBe(0);
    await shot(page, "catalog-offline-dark");
    const current = (await state()).current;
    // The page's clock stands still from here: a notice goes 5 s after it is set, and a second one
    // takes the first one's place with 5 s of its own.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    const failures = () => uiLog().split(" apply failed Después de clase:").length - 1;
    const before = failures();
    // The card's apply button, whose label turns to retry after a failure.
    const setWallpaper = card(page, "duskline:despues-de-clase").locator("xpath=..").locator(".card-cta");
    await setWallpaper.click();
    const toast = page.locator(".toast--error");
    await expect.poll(() => toast.textContent(), { timeout: 20_000 }).toContain("«Después de clase»");
    expect((await state()).current).toEqual(current);
    await page.clock.runFor(3_000);
    await setWallpaper.click();
    await expect.poll(failures, { timeout: 20_000 }).toBe(before + 2);
    await toast.waitFor();
    await page.clock.runFor(4_900);
    expect(await toast.count()).toBe(1);
    await page.clock.runFor(200);
    await toast.waitFor({ state: "detached" });
    await page.clock.resume();
    await sidebar(page, es.nav.explore).click();
    await page.getByRole("searchbox").fill("lluvia");
    await expect.poll(async () => (await page.locator("[data-grid=explore] [data-item-id]").first().getAttribute("data-item-id")) ?? "").toMatch(/^duskline:/);
  });
});
