import { beforeEach, describe, expect, it, vi } from "vitest";
import { DusklineCatalog } from "../src/catalog/builtIn";
import type { DownloadEntry } from "../src/engine/types";
import { ApplyFlow, NoticeStore } from "../src/flows/apply";
import { downloadPercent, downloadViaDaemon } from "../src/flows/downloadViaDaemon";
import { applyLocal } from "../src/flows/localApply";
import { translator } from "../src/i18n/i18n";
import { DeepLinkHandler } from "../src/stores/deepLink";
import { downloadEntry, jobId, type FakeEngine } from "../src/testing/fakeEngine";
import { webItem } from "../src/testing/fakeService";
import { connected, outcome, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});

const builtIn = DusklineCatalog[0];
const sent = (engine: FakeEngine, method: string) =>
  engine.received.map((line) => JSON.parse(line)).filter((frame) => frame.method === method).map((frame) => frame.params);

/** Two screens showing different wallpapers; the client's state is read again. */
async function twoScreens(engine: FakeEngine, client?: { getState(): Promise<unknown> }) {
  engine.state.screens = ["1", "2"];
  engine.state.per_screen = { "1": { path: "/w/a.mp4", kind: "Video" }, "2": { path: "/w/b.mp4", kind: "Video" } };
  engine.state.current = { path: "/w/a.mp4", kind: "Video" };
  engine.handle("get_system", () => ({
    result: { screens: [
      { id: "1", name: "Display 1", width_px: 2560, height_px: 1440, refresh_hz: 60, scale: 1 },
      { id: "2", name: "Display 2", width_px: 1920, height_px: 1080, refresh_hz: 0, scale: 1 },
    ] },
  }));
  await client?.getState();
}

async function flowSetup() {
  const setup = await connected();
  const flow = new ApplyFlow(setup.client, { i18n: () => ({ t: translator("es"), lang: "es" }) });
  return { ...setup, flow };
}

/** The engine finishes the job of a URL: the file lands and is applied. */
function finish(engine: FakeEngine, url: string, path: string) {
  const entry = (engine.state.downloads as unknown as DownloadEntry[]).find((e) => e.url === url)!;
  Object.assign(entry, { status: "done", path, downloaded_bytes: 100, total_bytes: 100 });
  engine.publishDownloads(engine.state.downloads as unknown as DownloadEntry[]);
}

describe("downloadViaDaemon", () => {
  it("resolves at once on a done reply and fails on failed, cancelled, error events and a lost engine", async () => {
    const { client, engine } = await connected();
    const done = downloadEntry({ id: jobId("u1"), url: "u1", status: "done", path: "/c/u1.mp4" });
    engine.state.downloads = [done] as never;
    engine.handle("apply_url", () => ({ result: { id: done.id, status: "done" } }));
    expect(await downloadViaDaemon(client, "u1", "Video", [], "one")).toBe("/c/u1.mp4");

    engine.handle("apply_url", () => ({ result: { id: "j", status: "failed" } }));
    expect(await outcome(downloadViaDaemon(client, "u", "Video", [], "x"))).toBe("download failed");
    engine.handle("apply_url", () => ({ result: { id: "j", status: "cancelled" } }));
    expect(await outcome(downloadViaDaemon(client, "u", "Video", [], "x"))).toBe("download cancelled");

    engine.handle("apply_url", () => ({ result: { id: "j2", status: "downloading" } }));
    engine.state.downloads = [downloadEntry({ id: "j2", url: "u", status: "downloading" })] as never;
    const errored = outcome(downloadViaDaemon(client, "u", "Video", [], "x"));
    await settle();
    engine.broadcast("Error", { message: "download j2: disk full", recoverable: true });
    expect(await errored).toBe("download j2: disk full");

    const lost = outcome(downloadViaDaemon(client, "u", "Video", [], "x"));
    await settle();
    client.disconnect();
    expect(await lost).toBe("ipc: daemon disconnected");
  });

  it("never times out while queued, times out after 120 s without bytes, and reports progress", async () => {
    const { client, engine } = await connected();
    const entry = downloadEntry({ id: "j", url: "u", status: "pending" });
    engine.state.downloads = [entry] as never;
    engine.handle("apply_url", () => ({ result: { id: "j", status: "pending" } }));
    const progress: unknown[] = [];
    const waiting = outcome(downloadViaDaemon(client, "u", "Video", [], "x", { onProgress: (p) => progress.push(p) }));
    await vi.advanceTimersByTimeAsync(300_000);
    expect(progress.length).toBeGreaterThan(100);
    Object.assign(entry, { status: "downloading", downloaded_bytes: 10, total_bytes: 100 });
    await vi.advanceTimersByTimeAsync(119_000);
    Object.assign(entry, { downloaded_bytes: 20 });
    await vi.advanceTimersByTimeAsync(119_000);
    expect(progress.at(-1)).toEqual({ downloadedBytes: 20, totalBytes: 100 });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await waiting).toBe("download timed out");
  });

  it("counts percent from the total, else the catalog size, never 100", () => {
    const cases: [number, number | null, number | undefined, number | null][] = [
      [50, 100, undefined, 50], [9_999_999, null, 10_000_000, 99], [100, 100, undefined, 99], [5, 0, undefined, null], [-1, 100, undefined, null], [200, null, 0, null],
    ];
    for (const [done, total, size, pct] of cases) expect(downloadPercent(done, total, size)).toBe(pct);
  });
});

describe("applyCatalogItem", () => {
  it("stages a built-in item with progress, applies its file and logs it", async () => {
    const { shell, engine, flow } = await flowSetup();
    let finishStage: (path: string) => void = () => {};
    shell.answer("stage_duskline_media", () => new Promise<string>((resolve) => (finishStage = resolve)));
    const applied = flow.applyCatalogItem(builtIn);
    await settle();
    expect(flow.progress.snapshot()[builtIn.id]).toEqual({ phase: "applying", percent: null });
    shell.emit("duskline-progress", { relPath: "duskline/anime.mp4", downloadedBytes: 2_625_000, totalBytes: null });
    expect(flow.progress.snapshot()[builtIn.id]).toEqual({ phase: "downloading", percent: 50 });
    finishStage("/cache/duskline-anime.mp4");
    expect(await applied).toBe(true);
    expect(engine.state.current).toEqual({ path: "/cache/duskline-anime.mp4", kind: "Video" });
    expect(flow.progress.snapshot()).toEqual({});
    expect(shell.uiLog.at(-1)).toMatch(/^\d{4}-\d\d-\d\dT[\d:.]+Z apply applied Último tren$/);
  });

  it("sends nothing to the engine when staging fails, and says why", async () => {
    const { shell, engine, flow } = await flowSetup();
    shell.fail("stage_duskline_media", "download failed: Could not resolve host");
    expect(await flow.applyCatalogItem(builtIn)).toBe(false);
    expect(sent(engine, "apply")).toEqual([]);
    expect(engine.state.current).toBeNull();
    const text = "No se pudo aplicar «Último tren»: download failed: Could not resolve host";
    expect(flow.notice.snapshot()).toEqual({ message: text, tone: "error" });
    expect(flow.detailError.snapshot()).toBe(text);
    expect(shell.uiLog.at(-1)).toMatch(/ apply failed Último tren: download failed: Could not resolve host$/);
  });

  it("has a web item downloaded and applied by the engine, for the largest target screen", async () => {
    const { engine, client, flow } = await flowSetup();
    await twoScreens(engine, client);
    const item = webItem("w1", { renditions: [{ url: "https://cdn.example.test/w1-1080.mp4", width: 1920, height: 1080 }, { url: "https://cdn.example.test/w1-1440.mp4", width: 2560, height: 1440 }] });
    localStorage.setItem("kestara.softLoop", "0");
    const applied = flow.applyCatalogItem(item, ["2"]);
    await settle();
    const [request] = sent(engine, "apply_url");
    expect(request).toMatchObject({ kind: "Video", screens: ["2"], label: "Web w1" });
    expect(new URL(request.url).searchParams.get("src")).toBe("https://cdn.example.test/w1-1080.mp4");
    expect(sent(engine, "apply")).toEqual([]);
    finish(engine, request.url, "/cache/w1.mp4");
    expect(await applied).toBe(true);
    expect(flow.applied.snapshot()).toMatchObject({ path: "/cache/w1.mp4", screens: ["2"], choice: "original" });
  });

  it("words a failure: offline first, then the cause, then the generic hint", async () => {
    const { shell, engine, client, flow } = await flowSetup();
    engine.handle("apply", () => ({ result: { applied: false } }));
    shell.answer("stage_duskline_media", "/cache/duskline-anime.mp4");
    expect(await flow.applyCatalogItem(builtIn)).toBe(false);
    expect(flow.detailError.snapshot()).toBe("No se pudo aplicar «Último tren»: apply did not take effect");
    client.disconnect();
    expect(await flow.applyCatalogItem(builtIn)).toBe(false);
    expect(flow.notice.snapshot()?.message).toBe(translator("es")("playlists.offline"));
  });
});

describe("notice toast", () => {
  it("goes 5 s after it is set, each notice with its own 5 s, and a closed one stays closed", async () => {
    const notices = new NoticeStore();
    const first = { message: "first", tone: "error" } as const;
    const second = { message: "second", tone: "info" } as const;
    notices.show(first);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(notices.snapshot()).toEqual(first);
    notices.show(second);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(notices.snapshot()).toEqual(second);
    await vi.advanceTimersByTimeAsync(1);
    expect(notices.snapshot()).toBeNull();

    // Closed by its button, then a new one: the closed one's time does not cut the new one short.
    notices.show(first);
    await vi.advanceTimersByTimeAsync(1_000);
    notices.show(null);
    await vi.advanceTimersByTimeAsync(2_000);
    notices.show(second);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(notices.snapshot()).toEqual(second);
    await vi.advanceTimersByTimeAsync(1);
    expect(notices.snapshot()).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("screen choice and try-on", () => {
  it("asks with two screens only, and a cancel sends nothing", async () => {
    const { engine, client, flow } = await flowSetup();
    expect(await flow.pickScreens("x", { item: builtIn })).toEqual([]);
    expect(flow.pick.snapshot()).toBeNull();
    await twoScreens(engine, client);
    const cancelled = flow.applyWithScreenChoice(webItem("w"));
    await settle();
    expect(flow.pick.snapshot()?.screens.map((s) => [s.id, s.name, s.currentWallpaper?.path])).toEqual([
      ["1", "Display 1", "/w/a.mp4"], ["2", "Display 2", "/w/b.mp4"],
    ]);
    flow.pick.snapshot()!.resolve(null);
    expect(await cancelled).toBe("cancelled");
    expect(flow.pick.snapshot()).toBeNull();
    expect([...sent(engine, "apply"), ...sent(engine, "apply_url")]).toEqual([]);
  });

  it("puts back each screen's own wallpaper after 30 s, keeping the first snapshot through a second try-on", async () => {
    const { shell, engine, client, flow } = await flowSetup();
    await twoScreens(engine, client);
    shell.answer("stage_duskline_media", (args: Record<string, unknown>) => `/cache/${String(args.relPath).replace("/", "-")}`);
    expect(await flow.tryItem(builtIn, [])).toBe(true);
    expect(engine.state.per_screen).toEqual({ "1": { path: "/cache/duskline-anime.mp4", kind: "Video" }, "2": { path: "/cache/duskline-anime.mp4", kind: "Video" } });
    expect(flow.tryOn.snapshot()).toEqual({ name: "Último tren", remaining: 30 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(flow.tryOn.snapshot()?.remaining).toBe(20);
    expect(await flow.tryItem(DusklineCatalog[1], [])).toBe(true);
    expect(flow.tryOn.snapshot()).toEqual({ name: "Medianoche GT", remaining: 30 });
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    expect(flow.tryOn.snapshot()).toBeNull();
    expect(engine.state.per_screen).toEqual({ "1": { path: "/w/a.mp4", kind: "Video" }, "2": { path: "/w/b.mp4", kind: "Video" } });
    expect(sent(engine, "apply").slice(-2)).toEqual([
      { item: { path: "/w/a.mp4", kind: "Video" }, screens: ["1"] },
      { item: { path: "/w/b.mp4", kind: "Video" }, screens: ["2"] },
    ]);
  });

  it("leaves a screen that showed nothing as the new item, and a kept try-on as it is", async () => {
    const { shell, engine, client, flow } = await flowSetup();
    await twoScreens(engine, client);
    engine.state.per_screen = { "1": { path: "/w/a.mp4", kind: "Video" } };
    await client.getState();
    shell.answer("stage_duskline_media", () => "/cache/duskline-anime.mp4");
    await flow.tryItem(builtIn, []);
    flow.tryOn.revert();
    await settle();
    expect(engine.state.per_screen).toEqual({ "1": { path: "/w/a.mp4", kind: "Video" }, "2": { path: "/cache/duskline-anime.mp4", kind: "Video" } });
    await flow.tryItem(builtIn, ["1"]);
    const applies = sent(engine, "apply").length;
    flow.tryOn.keep();
    await vi.advanceTimersByTimeAsync(40_000);
    expect(sent(engine, "apply")).toHaveLength(applies);
  });
});

describe("a try-on overtaken by another wallpaper", () => {
  const own = { path: "/home/me/own.mp4", kind: "Video" as const };
  type Setup = Awaited<ReturnType<typeof flowSetup>>;
  /** The engine shows `own` on screen 1 by a request of its own (the tray, another program). */
  const fromOutside = ({ engine }: Setup) => {
    engine.state.per_screen = { ...(engine.state.per_screen as object), "1": own };
    engine.state.current = own;
    engine.broadcast("WallpaperApplied", { item: own });
  };

  it.each([
    ["the library", ({ client }: Setup) => applyLocal(client, own, ["2"])],
    ["a link", ({ client }: Setup) => {
      const links = new DeepLinkHandler(client, "https://svc.test", async () => null);
      links.handleUrl(`kestara://apply?url=${encodeURIComponent(own.path)}`, { onOpen: () => {}, onView: () => {} });
      return links.confirm();
    }],
    ["the tray", fromOutside],
    ["a web item the engine downloaded and applied", async ({ engine, flow }: Setup) => {
      const applying = flow.applyCatalogItem(webItem("w"), ["2"]);
      await settle();
      const url = (engine.state.downloads as unknown as DownloadEntry[]).at(-1)!.url;
      finish(engine, url, "/cache/w.mp4");
      expect(await applying).toBe(true);
    }],
  ])("ends without putting anything back on an apply from %s", async (_, apply) => {
    const setup = await flowSetup();
    const { shell, engine, client, flow } = setup;
    await twoScreens(engine, client);
    shell.answer("stage_duskline_media", () => "/cache/duskline-anime.mp4");
    await flow.tryItem(builtIn, []);
    await vi.advanceTimersByTimeAsync(10_000);
    const applies = sent(engine, "apply").length;
    await apply(setup);
    await settle();
    expect(flow.tryOn.snapshot()).toBeNull();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent(engine, "apply").slice(applies).map((p) => p.item.path)).not.toContain("/w/a.mp4");
  });

  it("goes on while the engine still shows what the screens had before", async () => {
    const { shell, engine, client, flow } = await flowSetup();
    await twoScreens(engine, client);
    shell.answer("stage_duskline_media", () => "/cache/duskline-anime.mp4");
    // The engine's state answers lag behind the tried file until after the try-on started.
    const stale = structuredClone(engine.state);
    engine.handle("get_state", () => ({ result: stale }));
    await flow.tryItem(builtIn, []);
    await client.getState();
    engine.handle("get_state", () => ({ result: engine.state }));
    await client.getState();
    expect(flow.tryOn.snapshot()?.remaining).toBe(30);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent(engine, "apply").slice(-2).map((p) => p.item.path)).toEqual(["/w/a.mp4", "/w/b.mp4"]);
  });
});

describe("quality switch", () => {
  it("downloads the battery rendition again only for the screens still showing the record", async () => {
    const { engine, client, flow } = await flowSetup();
    await twoScreens(engine, client);
    localStorage.setItem("kestara.softLoop", "0");
    const item = webItem("w", { renditions: [{ url: "https://cdn.example.test/w-720.mp4", width: 1280, height: 720 }, { url: "https://cdn.example.test/w-1440.mp4", width: 2560, height: 1440 }] });
    const applied = flow.applyCatalogItem(item);
    await settle();
    finish(engine, sent(engine, "apply_url")[0].url, "/cache/w.mp4");
    await applied;
    engine.state.per_screen = { "1": { path: "/cache/w.mp4", kind: "Video" }, "2": { path: "/w/b.mp4", kind: "Video" } };
    engine.state.on_battery = true;
    await client.getState();
    flow.onStateChange(client.getSnapshot().state);
    await settle();
    const again = sent(engine, "apply_url")[1];
    expect(again.screens).toEqual(["1"]);
    expect(new URL(again.url).searchParams.get("src")).toBe("https://cdn.example.test/w-720.mp4");
    finish(engine, again.url, "/cache/w-720.mp4");
    await settle();
    expect(flow.applied.snapshot()).toMatchObject({ item, path: "/cache/w-720.mp4", url: "https://cdn.example.test/w-720.mp4", choice: "battery" });
  });
});
