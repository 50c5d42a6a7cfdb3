// The Screens tab in Chromium with kestara-ui's dev bridge and kestarad-sim on two screens: a
// wallpaper for one screen by button and by a real pointer drag, the lock-screen picker, and the
// meeting picker storing only an example the app resolved in its resource folder.
import { copyFileSync, mkdirSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { es } from "../src/i18n/tables/es";
import { ARTIFACTS, exchange, shareBrowserAndBridge } from "./harness";

const EXAMPLES = fileURLToPath(new URL("../../resources/examples/", import.meta.url));

/** A resource folder holding one of the five examples, so that another one is missing. */
function resources(tmp: string): string {
  const dir = join(tmp, "resources");
  mkdirSync(join(dir, "examples"), { recursive: true });
  copyFileSync(join(EXAMPLES, "calm-1.png"), join(dir, "examples", "calm-1.png"));
  return dir;
}

const shared = shareBrowserAndBridge({
  simulator: true,
  simulatorArgs: ["--screens", "1,2:2560x1440"],
  env: (world) => ({ KESTARA_RESOURCE_DIR: resources(world.tmp) }),
});

let nextId = 9000;
async function engine(method: string, params?: unknown): Promise<Record<string, any>> {
  const reply = JSON.parse(await exchange(shared.world.socket, JSON.stringify({ id: ++nextId, method, params })));
  if (reply.ok !== true) throw new Error(`${method}: ${reply.error}`);
  return reply.result;
}

function centre(box: { x: number; y: number; width: number; height: number } | null): { x: number; y: number } {
  if (!box) throw new Error("not laid out");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

function picture(name: string): { path: string; kind: "Image" } {
  const path = join(shared.world.home, "s", name);
  mkdirSync(join(path, ".."), { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=64x36", "-frames:v", "1", path]);
  return { path, kind: "Image" };
}

describe("the Screens tab", () => {
  it("assigns to one screen, picks a lock screen and a meeting wallpaper", async () => {
    const [one, two, here, dropped, far] = ["one.png", "two.png", "here.png", "dropped.png", "far.png"].map(picture);
    await engine("apply", { item: one, screens: ["1"] });
    await engine("apply", { item: two, screens: ["2"] });
    const { page } = await shared.open({ storage: { "kestara.imports": JSON.stringify([here, dropped, far]) } });
    await expect.poll(() => page.locator(".topbar__chip").textContent()).toBe(es.topbar.live);
    await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.screens, exact: true }).click();
    const view = page.locator("[data-view=screens]");
    await view.locator('[data-screen-id="2"]', { hasText: "Display 2" }).click();
    await view.locator(".screens-view__row", { hasText: "here.png" }).getByRole("button", { name: es.screensView.applyHere }).click();
    await expect.poll(async () => (await engine("get_state")).per_screen).toEqual({ "1": one, "2": here });

    // A real pointer drags "far.png" from the list onto screen 2, far above it: the pointer resting
    // at the top edge scrolls the view up to the tiles.
    const tile = (id: string) => view.locator(`[data-screen-id="${id}"]`);
    const grip = (name: string) => view.locator(".screens-view__row", { hasText: name }).locator(".screens-view__row-thumb");
    const stagedBar = view.locator(".screens-view__staged");
    const press = async (name: string) => {
      await grip(name).scrollIntoViewIfNeeded();
      const from = centre(await grip(name).boundingBox());
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      return from;
    };
    const dropOn = async (id: string) => {
      const to = centre(await tile(id).boundingBox());
      await page.mouse.move(to.x, to.y, { steps: 12 });
      await expect.poll(() => tile(id).getAttribute("class")).toContain("screen-tile--target");
    };
    const from = await press("far.png");
    await page.mouse.move(from.x + 10, from.y - 10, { steps: 4 });
    await expect.poll(() => stagedBar.textContent()).toContain(es.picker.assigning.replace("{name}", "far.png"));
    const main = (await page.locator("main").boundingBox())!;
    await page.mouse.move(from.x, main.y + 6, { steps: 8 });
    await expect.poll(async () => (await tile("2").boundingBox())!.y, { timeout: 10_000 }).toBeGreaterThan(main.y + 60);
    await dropOn("2");
    await page.screenshot({ path: join(ARTIFACTS, "screens-drag.png") });
    expect((await engine("get_state")).per_screen).toEqual({ "1": one, "2": here });
    await page.mouse.up();
    await expect.poll(async () => (await engine("get_state")).per_screen).toEqual({ "1": one, "2": far });
    await expect.poll(() => stagedBar.count()).toBe(0);

    // With the list and the tiles in one view, unscrolled, starting a drag moves no tile.
    await page.locator("main").evaluate((main) => main.scrollTo(0, 0));
    const below = (await grip("dropped.png").boundingBox())!;
    await page.setViewportSize({ width: 1120, height: Math.ceil(below.y + below.height + 40) });
    const resting = await tile("1").boundingBox();
    const start = await press("dropped.png");
    await page.mouse.move(start.x + 10, start.y - 10, { steps: 4 });
    await stagedBar.waitFor();
    expect(await tile("1").boundingBox()).toEqual(resting);
    await dropOn("1");
    await page.mouse.up();
    await expect.poll(async () => (await engine("get_state")).per_screen).toEqual({ "1": dropped, "2": far });

    // A drag released away from the tiles unstages its row and assigns nothing.
    const other = await press("here.png");
    await page.mouse.move(other.x + 40, other.y + 30, { steps: 5 });
    await stagedBar.waitFor();
    await page.mouse.up();
    await expect.poll(() => stagedBar.count()).toBe(0);
    expect((await engine("get_state")).per_screen).toEqual({ "1": dropped, "2": far });
    await page.setViewportSize({ width: 1120, height: 720 });
    await page.locator("main").evaluate((main) => main.scrollTo(0, 0));
    await page.screenshot({ path: join(ARTIFACTS, "screens-dark.png") });

    await view.getByRole("button", { name: es.screensView.lockVisualPick }).click();
    const lockPicker = page.getByRole("dialog");
    await lockPicker.waitFor();
    await page.keyboard.press("Escape");
    await lockPicker.waitFor({ state: "hidden" });
    await view.getByRole("button", { name: es.screensView.lockVisualPick }).click();
    await page.screenshot({ path: join(ARTIFACTS, "screens-lock-picker-dark.png") });
    await lockPicker.locator(".picker-card", { hasText: "two.png" }).click();
    await expect.poll(async () => (await engine("get_state")).lock_screen.per_screen).toEqual({ "1": two });

    await view.getByRole("button", { name: es.settings.screenShareChoose, exact: true }).click();
    const meeting = page.getByRole("dialog");
    await meeting.locator(".picker-card", { hasText: es.settings.screenShareExampleCalm1 }).click();
    await meeting.waitFor({ state: "hidden" });
    const config = async () => (await engine("get_state")).config;
    await expect.poll(async () => (await config()).screen_share_wallpaper?.path).toBe(join(shared.world.tmp, "resources", "examples", "calm-1.png"));
    expect((await config()).screen_share_enabled).toBe(false);
    await view.getByRole("button", { name: es.settings.screenShareChange, exact: true }).click();
    await meeting.locator(".picker-card", { hasText: es.settings.screenShareExampleNature1 }).click();
    await expect.poll(() => meeting.getByRole("alert").textContent()).toBe(es.settings.screenSharePickerError);
    await page.screenshot({ path: join(ARTIFACTS, "screens-meeting-picker-dark.png") });
    expect((await config()).screen_share_wallpaper.path).toMatch(/examples\/calm-1\.png$/);

    const light = await shared.open({ colorScheme: "light", storage: { "kestara.imports": JSON.stringify([here, dropped]) } });
    await light.page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.screens, exact: true }).click();
    await light.page.locator("[data-view=screens] .screen-tile").first().waitFor();
    await light.page.screenshot({ path: join(ARTIFACTS, "screens-light.png") });
    await light.page.locator("[data-view=screens]").getByRole("button", { name: es.settings.screenShareChange, exact: true }).click();
    await light.page.screenshot({ path: join(ARTIFACTS, "screens-meeting-picker-light.png") });
  });
});
