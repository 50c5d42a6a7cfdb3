// The built web UI inside kestara-ui's dev bridge, relaying to kestarad-sim: the first start,
// the tabs, a stored language, links that come before the engine serves, and the engine going away
// and coming back. The tests run in order on one bridge, each page in a fresh profile.
import { renameSync } from "node:fs";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { es } from "../src/i18n/tables/es";
import { ja } from "../src/i18n/tables/ja";
import { World, exchange, openPage, shareBrowserAndBridge, waitFor } from "./harness";

const shared = shareBrowserAndBridge({ screenshots: "shell" });

const chip = (page: Page) => page.locator(".topbar__chip");
const timerMode = async (world: World): Promise<string | undefined> =>
  JSON.parse(await exchange(world.socket, '{"id":1,"method":"get_state"}')).result.timer?.mode;
const STUDY_LINK = "kestara://focus/start?mode=study";

describe("the web UI in the dev bridge", () => {
  it("starts in Spanish under an English locale, connects and tells the engine", async () => {
    const { world } = shared;
    // The engine the bridge launches at its start serves before the page connects: the chip
    // never had a connection to lose.
    await waitFor(() => world.engineServing(), "the engine's socket");
    // Every text the chip shows, from the first render on.
    const { page } = await shared.open({
      locale: "en-US",
      init: () => {
        const seen: string[] = ((window as unknown as { chipTexts: string[] }).chipTexts = []);
        new MutationObserver(() => {
          const text = document.querySelector(".topbar__chip")?.textContent;
          if (text && text !== seen.at(-1)) seen.push(text);
        }).observe(document, { childList: true, subtree: true, characterData: true });
      },
    });
    await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(es.topbar.live);
    // The first render may come before the client's first connect (its status starts
    // "disconnected"); from the connect on, the chip never says it lost a connection.
    const texts = await page.evaluate(() => (window as unknown as { chipTexts: string[] }).chipTexts);
    const from = texts.indexOf(es.status.connecting);
    expect(from).toBeGreaterThanOrEqual(0);
    expect(from).toBeLessThanOrEqual(1);
    expect(texts.slice(from)).toEqual([es.status.connecting, es.topbar.live]);
    expect(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem("kestara.lang")])).toEqual(["es", "es"]);
    await waitFor(() => world.panelLanguage() === "es", "panel_ui.json to say es");

    for (const tab of ["catalog", "explore", "studio", "playlists", "library", "screens", "settings"] as const) {
      await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav[tab], exact: true }).click();
      await expect.poll(() => page.locator(".workspace-title").textContent()).toBe(es.nav[tab]);
      expect(await page.locator('[aria-current="page"]').textContent()).toBe(es.nav[tab]);
      expect(await page.locator("main").getAttribute("class")).toBe(`app-main app-main--${tab}`);
    }
  });

  it("speaks a stored language and tells the engine", async () => {
    const { world } = shared;
    const { page } = await shared.open({ storage: { "kestara.lang": "ja" } });
    await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(ja.topbar.live);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ja");
    expect(await page.locator(".workspace-title").textContent()).toBe(ja.nav.catalog);
    await waitFor(() => world.panelLanguage() === "ja", "panel_ui.json to say ja");
  });

  it("runs the link given on the command line once the engine serves", async () => {
    const world = new World();
    try {
      // No engine the app can launch: the page takes the link well before one serves.
      renameSync(world.engine, `${world.engine}.away`);
      await world.startBridge([STUDY_LINK]);
      const opened = await openPage(shared.browser, world.appUrl, {
        init: () => {
          const taken: string[] = [];
          (window as unknown as { taken: string[] }).taken = taken;
          const plain = window.fetch;
          window.fetch = async (input, init) => {
            const response = await plain(input, init);
            if (typeof init?.body === "string" && init.body.includes('"url_scheme_take_pending"')) taken.push(init.body);
            return response;
          };
        },
      });
      try {
        const { page } = opened;
        await waitFor(() => page.evaluate(() => (window as unknown as { taken: string[] }).taken.length > 0), "the page to take the link");
        await expect.poll(() => chip(page).textContent()).toBe(es.status.disconnected);
        await world.startSimulator();
        await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(es.topbar.live);
        await expect.poll(() => timerMode(world), { timeout: 15_000 }).toBe("study");
        expect(opened.problems).toEqual([]);
      } finally {
        await opened.context.close();
      }
    } finally {
      world.stop();
    }
  });

  it("runs a link a second start forwards while the engine restarts", async () => {
    const { world } = shared;
    const { page } = await shared.open();
    await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(es.topbar.live);
    for (const pid of world.enginePids()) process.kill(pid, "SIGKILL");
    await expect.poll(() => chip(page).textContent()).toBe(es.status.disconnected);
    // The second start hands the link over and has the app launch the engine again.
    expect(world.forward(STUDY_LINK)).toBe(0);
    await expect.poll(() => timerMode(world).catch(() => undefined), { timeout: 15_000 }).toBe("study");
    await expect.poll(() => chip(page).textContent()).toBe(es.topbar.live);
  });

  it("follows the engine through a kill, a relaunch and the banners", async () => {
    const { world } = shared;
    const { page } = await shared.open();
    await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(es.topbar.live);

    const [pid] = world.enginePids();
    process.kill(pid, "SIGKILL");
    await expect.poll(() => chip(page).textContent()).toBe(es.status.disconnected);
    // The bridge's supervisor relaunches the engine and says so.
    const banner = page.getByText(es.daemon.restarted);
    await banner.waitFor({ timeout: 20_000 });
    // The banner's 8 s run from when it appeared, whatever the reconnection takes.
    const shown = Date.now();
    await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(es.topbar.live);
    await banner.waitFor({ state: "detached", timeout: 12_000 });
    expect(Date.now() - shown).toBeGreaterThan(6_000);

    // Gave up while the engine is down: drawn with its retry button, gone once connected.
    const running = world.enginePids();
    renameSync(world.engine, `${world.engine}.away`);
    for (const pid of running) process.kill(pid, "SIGKILL");
    await expect.poll(() => chip(page).textContent()).not.toBe(es.topbar.live);
    await world.emit("daemon://gave-up");
    await page.getByText(es.daemon.gaveUp).waitFor();
    await page.getByRole("button", { name: es.status.startEngine }).first().waitFor();

    // Stopped: the start button runs the real restart_stopped_daemon; with no engine to start
    // the chip says the start failed, with the engine back it returns to live.
    await world.emit("daemon://stopped");
    await expect.poll(() => chip(page).textContent()).toBe(es.status.stopped);
    await page.locator(".topbar__start").click();
    await expect.poll(() => chip(page).textContent()).toBe(es.status.stoppedError);
    renameSync(`${world.engine}.away`, world.engine);
    await page.locator(".topbar__start").click();
    await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(es.topbar.live);
    await page.getByText(es.daemon.gaveUp).waitFor({ state: "detached" });
  });
});
