// The engine's state in the page, with kestarad-sim serving the engine socket before the bridge
// starts: the download queue the engine publishes and runs (against a loopback web service that
// answers the resolve step and trickles files), the applied wallpaper and the paused chip.
import { copyFileSync } from "node:fs";
import { type IncomingMessage, type ServerResponse, createServer } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { es } from "../src/i18n/tables/es";
import { ENTRIES } from "./entries";
import { ARTIFACTS, exchange, shareBrowserAndBridge } from "./harness";

const shared = shareBrowserAndBridge({ simulator: true });
const chip = (page: Page) => page.locator(".topbar__chip");

/** The page on the library tab's downloads section, connected. */
async function openLibrary(): Promise<Page> {
  const { page } = await shared.open();
  await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(es.topbar.live);
  await page.locator(".workspace-sidebar").getByRole("button", { name: es.nav.library, exact: true }).click();
  await page.locator(".library-side__entry").nth(3).click();
  return page;
}

let nextId = 1000;
/** One request on the test's own connection to the engine socket; its result. */
async function request(method: string, params: unknown): Promise<Record<string, unknown>> {
  const reply = JSON.parse(await exchange(shared.world.socket, JSON.stringify({ id: ++nextId, method, params })));
  if (reply.ok !== true) throw new Error(`${method}: ${reply.error}`);
  return reply.result;
}

describe("the downloads panel", () => {
  it("shows every status the engine publishes", async () => {
    const page = await openLibrary();
    const { control } = shared;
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
  });

  it("cancels a running download and retries a failed one, following the engine", async () => {
    const MB = 1_048_576;
    const trickled = new Set<Socket>();
    let lateReady = false;
    const resolve = (req: IncomingMessage, res: ServerResponse) => {
      const src = new URL(req.url!, "http://loopback").searchParams.get("src");
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ url: src }));
    };
    const service = createServer((req, res) => {
      const path = req.url!.split("?")[0];
      if (path === "/v1/media/dl") return resolve(req, res);
      // The resolve step of this one is missing until the test makes it ready.
      if (path === "/late") return lateReady ? resolve(req, res) : res.writeHead(404).end();
      // A quarter of a megabyte, then a trickle (the engine publishes progress and sees a cancel
      // as reads come in) that would take over half a minute to finish.
      if (path === "/slow.mp4") {
        trickled.add(req.socket);
        res.writeHead(200, { "Content-Type": "video/mp4", "Content-Length": MB });
        res.write(Buffer.alloc(MB / 4, 7));
        const trickle = setInterval(() => res.write(Buffer.alloc(1024, 7)), 50);
        return void req.socket.once("close", () => clearInterval(trickle));
      }
      if (path === "/small.png") return res.writeHead(200, { "Content-Type": "image/png" }).end(Buffer.alloc(3 * 1024, 9));
      res.writeHead(404).end();
    });
    await new Promise<void>((done) => service.listen(0, "127.0.0.1", done));
    try {
      const origin = `http://127.0.0.1:${(service.address() as AddressInfo).port}`;
      const page = await openLibrary();
      const row = (label: string) => page.locator(".downloads__row", { hasText: label });
      const meta = (label: string) => row(label).locator(".downloads__meta").textContent();
      const s = es.downloads.status;

      const slow = await request("apply_url", { url: `${origin}/v1/media/dl?src=${encodeURIComponent(`${origin}/slow.mp4`)}`,
        kind: "Video", label: "Lento", apply: false });
      const late = await request("apply_url", { url: `${origin}/late?src=${encodeURIComponent(`${origin}/small.png`)}`,
        kind: "Image", label: "Tarde", apply: false });
      const progress = new RegExp(`^${s.downloading} (\\d+) % · [\\d.]+ KB / 1 MB$`);
      await expect.poll(() => meta("Lento"), { timeout: 15_000 }).toMatch(progress);
      const percent = Number((await meta("Lento"))!.match(progress)![1]);
      expect(percent).toBeGreaterThanOrEqual(25);
      expect(Number(await row("Lento").getByRole("progressbar").getAttribute("aria-valuenow"))).toBeGreaterThanOrEqual(percent);
      await expect.poll(() => row("Tarde").getAttribute("class")).toBe("downloads__row downloads__row--failed");
      expect(await row("Tarde").locator(".downloads__error").textContent()).toBe("resolve: server answered 404");
      await page.screenshot({ path: join(ARTIFACTS, "downloads-engine.png") });

      // Cancelled: the engine lets go of the transfer, the row offers a retry.
      await row("Lento").getByRole("button", { name: es.downloads.cancel }).click();
      await expect.poll(() => row("Lento").getAttribute("class")).toBe("downloads__row downloads__row--cancelled");
      expect(await row("Lento").getByRole("progressbar").count()).toBe(0);
      expect(await row("Lento").getByRole("button", { name: es.downloads.retry }).count()).toBe(1);
      await expect.poll(() => [...trickled].every((socket) => socket.destroyed), { timeout: 10_000 }).toBe(true);
      const queue = (await request("download_queue", null)).downloads as { id: string; status: string }[];
      expect(queue.find((job) => job.id === slow.id)?.status).toBe("cancelled");

      // Retried once its resolve step answers: queued again, fetched, done.
      lateReady = true;
      await row("Tarde").getByRole("button", { name: es.downloads.retry }).click();
      await expect.poll(() => meta("Tarde"), { timeout: 15_000 }).toBe(`${s.done} · 3 KB / 3 KB`);
      expect(await row("Tarde").locator(".downloads__error").count()).toBe(0);
      expect(await row("Tarde").getByRole("button").count()).toBe(0);
      const done = (await request("download_queue", null)).downloads as { id: string; status: string; attempts: number }[];
      expect(done.find((job) => job.id === late.id)).toMatchObject({ status: "done", attempts: 1 });
    } finally {
      service.closeAllConnections();
      service.close();
    }
  });
});

describe("the current wallpaper", () => {
  it("shows an applied picture's name and thumbnail, and the paused chip with its title", async () => {
    const picture = join(shared.world.home, "Atardecer.png");
    copyFileSync(join(import.meta.dirname, "..", "shell-config", "icons", "128x128.png"), picture);
    const { page } = await shared.open();
    await expect.poll(() => chip(page).textContent(), { timeout: 15_000 }).toBe(es.topbar.live);
    expect(await page.locator(".workspace-now__title").textContent()).toBe(es.topbar.noWallpaper);

    expect(await request("apply", { item: { path: picture, kind: "Image" }, screens: [] })).toEqual({ applied: true });
    await expect.poll(() => page.locator(".workspace-now__title").textContent()).toBe("Atardecer.png");
    const thumb = page.locator(".workspace-now__thumb img");
    await expect.poll(() => thumb.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(128);
    expect(await thumb.getAttribute("src")).toMatch(new RegExp(`^${shared.world.assetsUrl}/`));

    expect(await exchange(shared.control, "power UserPaused true", false)).toBe("ok");
    await expect.poll(() => chip(page).textContent()).toBe(es.topbar.paused);
    expect(await chip(page).getAttribute("title")).toBe(es.topbar.savingBattery);
    await page.screenshot({ path: join(ARTIFACTS, "current-wallpaper-paused.png") });
  });
});
