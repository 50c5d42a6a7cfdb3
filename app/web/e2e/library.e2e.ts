// The Library and Playlists tabs in Chromium with kestara-ui's dev bridge, kestarad-sim on two
// screens and the web service, over a temporary HOME of ffmpeg-made clips and pictures: imports
// through the dialog, Ctrl+O and a drop, the watched folder with links, a deep and wide tree and a
// folder gone, apply with a per-screen undo, the media cache card clearing only what nothing refers
// to, and the playlists' covers, weather bars, time blocks, menus and item picker.
import { execFileSync } from "node:child_process";
import { existsSync, linkSync, mkdirSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { TEXT_PATHS } from "../src/i18n/keys";
import { LANGUAGES } from "../src/i18n/languages";
import { es } from "../src/i18n/tables/es";
import type { EnginePlaylist } from "../src/views/playlists/PlaylistsView";
import { ARTIFACTS, exchange, shareBrowserAndBridge, TOKEN } from "./harness";

const shared = shareBrowserAndBridge({
  simulator: true,
  simulatorArgs: ["--screens", "1,2:2560x1440"],
  service: true,
  env: (world) => ({ KESTARA_MEDIA_CACHE_DIR: join(world.tmp, "cache") }),
});

let nextId = 7000;
async function engine(method: string, params?: unknown): Promise<Record<string, any>> {
  const reply = JSON.parse(await exchange(shared.world.socket, JSON.stringify({ id: ++nextId, method, params })));
  if (reply.ok !== true) throw new Error(`${method}: ${reply.error}`);
  return reply.result;
}

/** A small real clip or picture made by ffmpeg from one of its test sources. */
function media(path: string, source = "testsrc"): string {
  mkdirSync(join(path, ".."), { recursive: true });
  const video = /\.(mp4|mov|webm|m4v)$/.test(path);
  execFileSync("ffmpeg", ["-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", video ? `${source}=s=64x36:d=1` : `${source}=s=64x36`,
    ...(video ? ["-pix_fmt", "yuv420p"] : ["-frames:v", "1"]), path]);
  return path;
}

const home = () => shared.world.home;
const dialog = (answer: unknown) => shared.world.post("__test/dialog", { answer });
const dialogsOpened = async () => (await fetch(`${shared.world.pageUrl}/${TOKEN}/__test/dialogs`)).json() as Promise<Record<string, unknown>[]>;

/** Waits for the page's engine connection (the first page of a run starts the app's engine road). */
const live = (page: Page) => expect.poll(() => page.locator(".topbar__chip").textContent(), { timeout: 15_000 }).toBe(es.topbar.live);

async function openLibrary(colorScheme: "light" | "dark" = "dark"): Promise<Page> {
  const { page } = await shared.open({ colorScheme });
  await live(page);
  await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.library, exact: true }).click();
  await page.locator("[data-view=library]").waitFor();
  return page;
}
const names = (page: Page, list: string) => page.locator(`[data-list=${list}] .card-title`).allTextContents();
const sidebar = (page: Page, name: string) => page.locator(".workspace-sidebar").getByRole("button", { name, exact: true });

async function openPlaylists(colorScheme: "light" | "dark" = "dark"): Promise<Page> {
  const { page } = await shared.open({ colorScheme });
  await live(page);
  await sidebar(page, es.nav.playlists).click();
  await page.locator("[data-view=playlists] .view-head").waitFor();
  return page;
}

const gates = new WeakMap<Page, () => void>();
/** The Playlists tab with its list requests held at the app's door until `release`. */
async function openPlaylistsHeld(colorScheme: "light" | "dark"): Promise<Page> {
  const { page } = await shared.open({ colorScheme });
  await live(page);
  const gate = new Promise<void>((resolve) => gates.set(page, resolve));
  await page.route("**/invoke", async (route) => {
    if (route.request().postData()?.includes("playlists_list")) await gate;
    await route.continue();
  });
  await sidebar(page, es.nav.playlists).click();
  await page.getByLabel(es.playlists.loading).waitFor();
  return page;
}
const release = (page: Page) => gates.get(page)!();

describe("the Library", () => {
  it("imports through the dialog, Ctrl+O and a drop, and shows every name as text", async () => {
    const a = media(join(home(), "in", "a.mp4"));
    const b = media(join(home(), "in", "b.png"));
    const odd = media(join(home(), "in", "<img src=q onerror=alert(1)>.png"));
    const d = media(join(home(), "in", "d.webm"));
    writeFileSync(join(home(), "in", "notes.txt"), "x");
    writeFileSync(join(home(), "in", ".dot.png"), "x");
    const page = await openLibrary();
    await dialog([a, b]);
    await page.locator("[data-view=library]").getByRole("button", { name: es.library.import, exact: true }).click();
    const copy = (name: string) => expect.stringMatching(new RegExp(`^\\d+-${name.replace(/[.()=<>]/g, "\\$&")}$`));
    await expect.poll(() => names(page, "imports")).toEqual([copy("a.mp4"), copy("b.png")]);
    await dialog(odd);
    await page.keyboard.press("Control+o");
    await expect.poll(() => names(page, "imports")).toEqual([copy("a.mp4"), copy("b.png"), copy("<img src=q onerror=alert(1)>.png")]);
    await shared.world.emit("kestara://drag-drop", { type: "over", paths: [] });
    await expect.poll(() => page.locator(".library-drop").getAttribute("data-drag-over")).toBe("true");
    await shared.world.emit("kestara://drag-drop", { type: "drop", paths: [join(home(), "in"), join(home(), "in", ".dot.png"), join(home(), "in", "notes.txt"), d] });
    await expect.poll(() => names(page, "imports")).toEqual([copy("a.mp4"), copy("b.png"), copy("<img src=q onerror=alert(1)>.png"), copy("d.webm")]);
    expect(await page.locator(".library-drop").getAttribute("data-drag-over")).toBeNull();
    const copies = readdirSync(join(home(), ".cache", "kestara", "media-import")).sort();
    expect(copies).toHaveLength(4);
    expect((await dialogsOpened()).slice(-2).map((o) => o.multiple)).toEqual([true, true]);
    await page.screenshot({ path: join(ARTIFACTS, "library-dark.png") });
    const light = await openLibrary("light");
    await light.screenshot({ path: join(ARTIFACTS, "library-light.png") });
  });

  it("lists the watched folder exactly, through links to files but never into linked folders, and rescans on focus", async () => {
    const w = join(home(), "watch");
    media(join(w, "top.mp4"));
    media(join(w, "Nested", "deep", "x.png"));
    media(join(w, "skip.jpeg"));
    media(join(w, ".hidden.mp4"));
    symlinkSync(w, join(w, "loop"));
    symlinkSync(join(w, "top.mp4"), join(w, "alias.mp4"));
    const page = await openLibrary();
    await dialog(w);
    await page.getByRole("button", { name: es.catalog.pickFolder }).click();
    await expect.poll(() => names(page, "storage")).toEqual(["alias.mp4", "x.png", "top.mp4"]);
    media(join(w, "later.webp"));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(() => names(page, "storage")).toEqual(["alias.mp4", "later.webp", "x.png", "top.mp4"]);

    // As deep and as wide as the tree goes: 40 levels, and a folder of more than 10,000 entries.
    const top = join(home(), "deep");
    let deep = top;
    for (let i = 0; i < 40; i++) deep = join(deep, `level${i}`);
    media(join(deep, "far.png"));
    const wide = join(top, "wide");
    mkdirSync(wide);
    for (let i = 0; i < 12_000; i++) writeFileSync(join(wide, `note${i}.txt`), "");
    media(join(wide, "near.mp4"));
    await dialog(top);
    await page.getByRole("button", { name: es.catalog.pickFolder }).click();
    await expect.poll(() => names(page, "storage"), { timeout: 30_000 }).toEqual(["far.png", "near.mp4"]);
    // A folder that cannot be read fails the scan as a whole.
    rmSync(top, { recursive: true });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByText(es.catalog.scanError).waitFor();
    expect(await page.locator("[data-list=storage]").count()).toBe(0);
  });

  it("draws only the cards in view of a folder of thousands, and looks at each file only as its card comes into view", async () => {
    const many = join(home(), "many");
    const clip = media(join(home(), "one.mp4"));
    mkdirSync(many);
    for (let i = 0; i < 3_000; i++) linkSync(clip, join(many, `clip${String(i).padStart(4, "0")}.mp4`));
    const page = await openLibrary();
    const stats: string[] = [];
    await page.route("**/invoke", async (route) => {
      const call = JSON.parse(route.request().postData() ?? "{}");
      if (call.cmd === "plugin:fs|stat") stats.push(call.args.path);
      await route.continue();
    });
    await dialog(many);
    await page.getByRole("button", { name: es.catalog.pickFolder }).click();
    const cards = page.locator("[data-list=storage] .library-card");
    await expect.poll(() => names(page, "storage").then((n) => n[0]), { timeout: 30_000 }).toBe("clip0000.mp4");
    const drawn = await cards.count();
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(100);
    await expect.poll(() => page.locator("[data-list=storage] video").count()).toBe(drawn);
    // To the end of the list: the last files are drawn, the first ones are gone, the height is the whole list's.
    await page.evaluate(() => {
      let node = document.querySelector("[data-list=storage]")!.parentElement;
      while (node && !/(auto|scroll)/.test(getComputedStyle(node).overflowY)) node = node.parentElement;
      const scroller = node ?? document.scrollingElement!;
      scroller.scrollTop = scroller.scrollHeight;
    });
    await expect.poll(() => names(page, "storage").then((n) => n.at(-1))).toBe("clip2999.mp4");
    expect(await names(page, "storage")).not.toContain("clip0000.mp4");
    expect(await cards.count()).toBeLessThan(100);
    await expect.poll(() => stats.some((path) => path.endsWith("clip2999.mp4"))).toBe(true);
    expect(new Set(stats).size).toBeLessThan(300);
  });

  it("applies to one screen and undoes by giving each screen its own wallpaper back", async () => {
    const one = media(join(home(), "screens", "one.mp4"));
    const two = media(join(home(), "screens", "two.mp4"));
    await engine("apply", { item: { path: one, kind: "Video" }, screens: ["1"] });
    await engine("apply", { item: { path: two, kind: "Video" }, screens: ["2"] });
    const before = (await engine("get_state")).per_screen;
    const three = media(join(home(), "screens", "three.png"));
    const page = await openLibrary();
    await dialog([three]);
    await page.keyboard.press("Control+o");
    await page.getByRole("combobox").selectOption("1");
    await page.locator("[data-list=imports] article", { hasText: "-three.png" }).getByRole("button", { name: es.card.apply }).click();
    await expect.poll(async () => (await engine("get_state")).per_screen["1"].path).toMatch(/media-import\/\d+-three\.png$/);
    expect((await engine("get_state")).per_screen["2"]).toEqual(before["2"]);
    await page.getByRole("button", { name: es.undo.button }).click();
    await expect.poll(async () => (await engine("get_state")).per_screen).toEqual(before);
  });

  it("makes a selection, ticked in reverse, into the engine's rotation in that order", async () => {
    const w = join(home(), "rot");
    const first = media(join(w, "first.png"));
    const second = media(join(w, "second.png"));
    const page = await openLibrary();
    await dialog(w);
    await page.getByRole("button", { name: es.catalog.pickFolder }).click();
    const tick = (name: string) => page.getByRole("checkbox", { name: es.library.select.replace("{name}", name) }).check();
    await tick("second.png");
    await tick("first.png");
    await page.locator(".library-selection").getByRole("button", { name: es.library.createPlaylist }).click();
    await page.getByPlaceholder(es.library.namePlaceholder).fill("Tarde");
    await page.getByRole("combobox", { name: es.playlist.interval }).selectOption("5");
    await page.getByRole("button", { name: es.playlist.save }).click();
    await expect.poll(async () => (await engine("get_state")).rotation).toMatchObject({
      items: [{ path: second }, { path: first }],
      interval_ms: 300000,
    });
    await page.locator("[data-list=local-playlists]").getByText(es.library.every.replace("{n}", "5"), { exact: false }).waitFor();
    const nextIn = page.locator("[data-card=now-playing] [data-field=next-in]");
    const before = await nextIn.textContent();
    await expect.poll(() => nextIn.textContent()).not.toBe(before);
  });

  it("clears only cache files nothing refers to, asking the app and never the web service", async () => {
    const cache = join(shared.world.tmp, "cache");
    const kept = media(join(cache, "kept.mp4"));
    media(join(cache, "stale.mp4"));
    writeFileSync(join(cache, ".part-x"), "x");
    await engine("apply", { item: { path: kept, kind: "Video" }, screens: [] });
    const page = await openLibrary();
    const requests: string[] = [];
    page.on("request", (r) => requests.push(r.url()));
    const card = page.locator("[data-card=media-cache]");
    await expect.poll(() => card.getByRole("button", { name: es.library.clearCache }).isEnabled()).toBe(true);
    await card.getByRole("button", { name: es.library.clearCache }).click();
    await expect.poll(() => existsSync(join(cache, "stale.mp4"))).toBe(false);
    expect(existsSync(kept) && existsSync(join(cache, ".part-x"))).toBe(true);
    expect(requests.filter((url) => url.includes("/v1/media/cache"))).toEqual([]);
  });
});

describe("the Playlists tab", () => {
  it("creates a playlist from the form, switches it on, rotates and deletes it", async () => {
    const { page } = await shared.open();
    await live(page);
    await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.playlists, exact: true }).click();
    await page.getByRole("button", { name: es.playlists.newPlaylist }).click();
    await page.getByPlaceholder(es.playlists.namePlaceholder).fill("Noches");
    await page.getByRole("button", { name: es.playlists.create }).click();
    await page.locator("[data-view=playlist-detail]").getByText(es.playlists.intervalLabel).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, "playlist-detail-dark.png") });
    await page.locator("[data-view=playlist-detail]").getByRole("button", { name: es.nav.playlists }).click();
    const row = page.locator(".playlist-row", { hasText: "Noches" });
    await row.waitFor();
    expect(await page.locator("[data-group=presets] .pl-card__name").allTextContents()).toEqual(
      expect.arrayContaining([es.playlists.rainy, es.playlists.focusHours]),
    );
    const id = (await row.getAttribute("data-playlist-id"))!;
    const a = media(join(home(), "pl", "a.mp4"));
    const b = media(join(home(), "pl", "b.mp4"));
    await engine("playlist_update", { id, items: [{ path: a, kind: "Video" }, { path: b, kind: "Video" }] });
    await row.getByRole("switch").click();
    const listed = async () => ((await engine("playlists_list")).playlists as EnginePlaylist[]).find((p) => p.id === id);
    await expect.poll(async () => (await listed())?.active).toBe(true);
    // The tab opened again reads the list with the new items.
    await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.catalog, exact: true }).click();
    await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.playlists, exact: true }).click();
    await row.getByRole("button", { name: es.playlists.moreActions }).click();
    await row.getByRole("menuitem", { name: es.playlists.rotate }).click();
    await expect.poll(async () => (await listed())?.items?.map((i) => i.path)).toEqual([b, a]);
    await row.getByRole("button", { name: es.playlists.moreActions }).click();
    await row.getByRole("menuitem", { name: es.playlists.delete }).click();
    await row.getByRole("alertdialog").getByRole("button", { name: es.playlists.delete }).click();
    await expect.poll(listed).toBeUndefined();
  });

  it("stands in placeholders of the cards' size, then shows the presets' covers and own rows with thumbnails and slot counts", async () => {
    const sources = { a: "testsrc", b: "smptebars", c: "mandelbrot", d: "rgbtestsrc", e: "testsrc2" };
    const [a, b, c, d, e] = Object.entries(sources).map(([name, source]) => ({ path: media(join(home(), "covers", `${name}.png`), source), kind: "Image" }));
    await engine("playlist_update", { id: "rainy", items: [a, a, b] });
    await engine("playlist_update", { id: "sunny", items: [e, d, c, b, a] });
    await engine("playlist_update", { id: "time-of-day", slot_items: { morning: [c], afternoon: [d], night: [e, c, a] } });
    await engine("playlist_create", { name: "Tarde", items: [b, c, d] });
    const slot = (id: string, start: number) => ({ id, label: id, window: { start_minutes: start, end_minutes: start + 60 }, items: [] });
    await engine("playlist_create", { name: "Rutina", rule: { kind: "time_of_day", morning: [], afternoon: [], night: [], schedule: [slot("s1", 60), slot("s2", 120), slot("s3", 180)] } });
    for (const colorScheme of ["dark", "light"] as const) {
      const page = await openPlaylistsHeld(colorScheme);
      const loading = page.getByLabel(es.playlists.loading);
      const placeholder = loading.locator(".pl-card").first();
      expect([await loading.locator(".pl-card").count(), await loading.locator(".playlist-row").count()]).toEqual([5, 2]);
      const held = (await placeholder.boundingBox())!;
      const heldCover = (await placeholder.locator(".pl-card__cover").boundingBox())!;
      release(page);
      // A card stretches to its grid row: its own height ends below its last line and padding.
      const plain = page.locator("[data-group=presets] [data-playlist-id=time-of-day]");
      await plain.waitFor();
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      const sizes = async () => {
        const [card, cover, foot] = await Promise.all([plain, plain.locator(".pl-card__cover"), plain.locator(".pl-card__foot")].map(async (l) => (await l.boundingBox())!));
        return { width: card.width, cover: [cover.width, cover.height], height: foot.y + foot.height + 21 - card.y };
      };
      await expect.poll(sizes).toEqual({
        width: expect.closeTo(held.width, 0),
        cover: [expect.closeTo(heldCover.width, 0), expect.closeTo(heldCover.height, 0)],
        height: expect.closeTo(held.height, -1),
      });
      // Every cover shows its pictures loaded, each path once.
      const covers = (id: string) => page.locator(`[data-playlist-id=${id}] .pl-card__cover img`);
      const loaded = (images: ReturnType<typeof covers>) => images.evaluateAll((all) => all.every((img) => (img as HTMLImageElement).naturalWidth > 0));
      await expect.poll(async () => [await covers("rainy").count(), await covers("sunny").count(), await covers("time-of-day").count()]).toEqual([2, 4, 4]);
      await expect.poll(() => loaded(page.locator(".pl-card__cover img"))).toBe(true);
      expect(await covers("rainy").evaluateAll((all) => all.map((img) => decodeURIComponent((img as HTMLImageElement).src).split("/").pop()))).toEqual(["a.png", "b.png"]);
      const tarde = page.locator(".playlist-row", { hasText: "Tarde" });
      await expect.poll(() => tarde.locator("[data-field=thumbs] img").count()).toBe(2);
      await expect.poll(() => loaded(tarde.locator("[data-field=thumbs] img"))).toBe(true);
      const rutina = page.locator(".playlist-row", { hasText: "Rutina" });
      expect(await rutina.locator("[data-field=slots]").textContent()).toBe(es.playlists.scheduleSlotsCount.replace("{n}", "3"));
      expect(await tarde.locator("[data-field=slots]").count()).toBe(0);
      await page.locator("[data-group=own]").evaluate((el) => el.scrollIntoView({ block: "start" }));
      await page.screenshot({ path: join(ARTIFACTS, `playlists-${colorScheme}.png`) });
    }
  });

  it("shows the weather bar in its three states, each opening Settings at the weather", async () => {
    const { page } = await shared.open();
    await live(page);
    const bar = page.locator("[data-group=presets] [data-playlist-id=rainy] [data-field=blocked]");
    const weatherSwitch = page.getByRole("switch", { name: es.settings.weatherTitle });
    const throughBar = async (text: string) => {
      await sidebar(page, es.nav.playlists).click();
      await expect.poll(() => bar.textContent()).toContain(text);
      await bar.scrollIntoViewIfNeeded();
      if (text === es.playlists.blockedWeatherDisabled) await page.screenshot({ path: join(ARTIFACTS, "playlists-weather-blocked.png") });
      await bar.getByRole("button", { name: es.playlists.openSettings }).click();
      await page.locator(".settings__section[aria-pressed=true]", { hasText: es.settings.secEngine }).waitFor();
      await weatherSwitch.waitFor();
      const box = (await weatherSwitch.boundingBox())!;
      expect(box.y + box.height).toBeLessThan(720);
    };
    await throughBar(es.playlists.blockedWeatherDisabled);
    await weatherSwitch.click();
    await expect.poll(async () => (await engine("get_state")).config.weather_enabled).toBe(true);
    await throughBar(es.settings.weatherStatusNeedsLocation);
    await page.getByRole("combobox", { name: es.settings.weatherLocationTitle }).selectOption({ index: 1 });
    await expect.poll(async () => (await engine("get_state")).config.weather_location).not.toBeNull();
    // The engine cannot learn a condition here: the weather stays unavailable.
    await throughBar(es.playlists.blockedWeatherUnavailable);
    await weatherSwitch.click();
    await expect.poll(async () => (await engine("get_state")).config.weather_enabled).toBe(false);
  });

  it("collapses a time block across saves, expands it from the timeline and deletes through the menu", async () => {
    const page = await openPlaylists();
    await page.getByRole("button", { name: es.playlists.newPlaylist }).click();
    await page.getByPlaceholder(es.playlists.namePlaceholder).fill("Jornada");
    await page.locator(".playlist-form select").selectOption("schedule");
    await page.getByRole("button", { name: es.playlists.create }).click();
    const detail = page.locator("[data-view=playlist-detail]");
    const slot = (id: string) => detail.locator(`[data-slot="${id}"]`);
    const toggle = (label: string) => detail.getByRole("button", { name: label, exact: true });
    await slot("slot-1000").waitFor();
    await toggle("10:00").click();
    await expect.poll(() => toggle("10:00").getAttribute("aria-expanded")).toBe("false");
    expect(await slot("slot-1000").getByRole("button", { name: es.playlists.addWallpapers }).count()).toBe(0);
    // Renaming another block saves the schedule; the collapsed one stays collapsed.
    const id = (await detail.getAttribute("data-playlist-id"))!;
    const listed = async () => ((await engine("playlists_list")).playlists as EnginePlaylist[]).find((p) => p.id === id);
    await slot("slot-0600").getByRole("textbox", { name: es.playlists.slotNameLabel }).fill("Mañana temprano");
    await slot("slot-0600").getByRole("textbox", { name: es.playlists.slotNameLabel }).press("Tab");
    await expect.poll(async () => (await listed())?.rule?.schedule?.[0].label).toBe("Mañana temprano");
    await toggle("Mañana temprano").waitFor();
    expect(await toggle("10:00").getAttribute("aria-expanded")).toBe("false");
    await slot("slot-1000").evaluate((el) => el.scrollIntoView({ block: "center" }));
    await page.screenshot({ path: join(ARTIFACTS, "playlist-detail-collapsed.png") });
    await detail.getByRole("button", { name: es.playlists.done }).click();
    await expect.poll(() => detail.getByText(es.playlists.intervalLabel).count()).toBe(0);
    await detail.getByRole("group", { name: es.playlists.timelineLabel }).getByRole("button", { name: /10:00/ }).first().click();
    await expect.poll(() => toggle("10:00").getAttribute("aria-expanded")).toBe("true");
    await detail.getByText(es.playlists.intervalLabel).waitFor();
    await slot("slot-1000").getByRole("textbox", { name: es.playlists.slotNameLabel }).waitFor();
    // Delete is inside the more-actions menu; a press outside closes the menu.
    expect(await detail.getByRole("button", { name: es.playlists.delete }).count()).toBe(0);
    const more = detail.getByRole("button", { name: es.playlists.moreActions });
    await more.click();
    await detail.getByRole("menu").waitFor();
    await page.mouse.click(600, 700);
    await expect.poll(() => detail.getByRole("menu").count()).toBe(0);
    await more.click();
    await detail.getByRole("menuitem", { name: es.playlists.delete }).click();
    await detail.getByRole("alertdialog").getByRole("button", { name: es.playlists.delete }).click();
    await page.locator("[data-view=playlists] .view-head").waitFor();
    await expect.poll(listed).toBeUndefined();
  });

  it("adds a built-in and a service item through the picker's catalog section", async () => {
    const created = (await engine("playlist_create", { name: "Mezcla" })).playlist as EnginePlaylist;
    const page = await openPlaylists();
    await page.locator(".playlist-row", { hasText: "Mezcla" }).getByRole("button", { name: "Mezcla" }).click();
    const detail = page.locator("[data-view=playlist-detail]");
    const items = async () => ((await engine("playlists_list")).playlists as EnginePlaylist[]).find((p) => p.id === created.id)?.items?.map((i) => i.path) ?? [];
    const pick = async (query: string, id: string) => {
      await detail.getByRole("button", { name: es.playlists.addWallpapers }).click();
      const dialog = page.getByRole("dialog");
      const section = dialog.locator("[data-section=catalog]");
      await section.getByText(es.playlists.pickerCatalog).waitFor();
      await section.getByPlaceholder(es.playlists.pickerSearchPlaceholder).fill(query);
      await section.getByRole("button", { name: es.playlists.pickerSearch }).click();
      await section.locator(`[data-item-id="${id}"]`).click();
      await expect.poll(() => dialog.count(), { timeout: 30_000 }).toBe(0);
    };
    await pick("lluvia", "duskline:lluvia-en-la-ventana");
    await expect.poll(items).toEqual([expect.stringMatching(/\/duskline-lofi\.mp4$/)]);
    await pick("fox", "cv:fox-dawn");
    await expect.poll(items).toEqual([expect.stringMatching(/\/duskline-lofi\.mp4$/), expect.stringMatching(/^\/.+\/cache\/[^/]+$/)]);
    await detail.locator(".playlist-items__row").nth(1).waitFor();
  });
});

describe("the Library and Playlists tabs in every language, and by keyboard", () => {
  it("show no raw key and no unfilled placeholder in any language", async () => {
    const raw = (text: string) => [...TEXT_PATHS.filter((path) => text.includes(path)), ...(text.match(/\{\w+\}/g) ?? [])];
    for (const { code } of LANGUAGES) {
      const { page } = await shared.open({ storage: { "kestara.lang": code } });
      await expect.poll(() => page.locator(".topbar__chip").count()).toBe(1);
      for (const tab of [4, 3, 5]) {
        await page.locator(".workspace-sidebar nav button").nth(tab).click();
        await page.locator("[data-view=library], [data-view=playlists] .view-head, [data-view=screens] .screen-tile").first().waitFor();
        expect(raw(await page.locator("main").innerText())).toEqual([]);
      }
      await page.context().close();
    }
    // Ten fresh pages, each first showing the catalog from the web service.
  }, 240_000);

  it("imports, ticks a file and switches a playlist with the keyboard alone", async () => {
    const k = media(join(home(), "keys", "k.png"));
    const page = await openLibrary();
    await dialog([k]);
    await page.locator("[data-view=library]").getByRole("button", { name: es.library.import, exact: true }).focus();
    await page.keyboard.press("Enter");
    const box = page.locator("[data-list=imports] article", { hasText: "-k.png" }).getByRole("checkbox");
    await box.focus();
    await page.keyboard.press("Space");
    expect(await box.isChecked()).toBe(true);
    await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.playlists, exact: true }).click();
    const focus = page.locator("[data-playlist-id=focus-hours]").getByRole("switch");
    await focus.focus();
    await page.keyboard.press("Enter");
    const listed = async () => ((await engine("playlists_list")).playlists as EnginePlaylist[]).find((p) => p.id === "focus-hours");
    await expect.poll(async () => (await listed())?.active).toBe(true);
  });
});
