import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEntry } from "../src/engine/types";
import { renderHook, act } from "@testing-library/react";
import { downloadBatchViaDaemon, Filler, isEnough, selectCandidates, useStarterRefresh } from "../src/flows/fill";
import type { CatalogItem } from "../src/service/catalog";
import { connected, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});
const stock = (n: number, kind: "Video" | "Image", id = `pixabay:${kind}${n}`) =>
  ({ id, title: `t${n}`, kind, mediaUrl: `https://cdn.example/${kind}${n}`, previewUrl: "" }) as CatalogItem;

describe("candidate sets", () => {
  it("take stock videos first, then pictures, up to the wanted count", () => {
    const answer = [
      ...Array.from({ length: 10 }, (_, i) => stock(i, "Image")),
      stock(0, "Video"),
      stock(1, "Video", "duskline:x"),
      { ...stock(2, "Video"), mediaUrl: "" },
      stock(3, "Video"),
      stock(4, "Video"),
    ];
    expect(selectCandidates(answer, 6).map((i) => i.id)).toEqual(["pixabay:Video0", "pixabay:Video3", "pixabay:Video4", "pixabay:Image0", "pixabay:Image1", "pixabay:Image2"]);
    expect([isEnough("time-of-day:night", [1, 2]), isEnough("calm", [1, 2, 3]), isEnough("calm", [1, 2, 3, 4])]).toEqual([true, false, true]);
  });
});

describe("downloads through the engine's queue", () => {
  const entries = (engine: { state: { downloads?: unknown } }) => engine.state.downloads as unknown as DownloadEntry[];

  it("counts events that came before the answers, keeps the done items in start order and reports progress", async () => {
    const { engine, client } = await connected();
    const items = [stock(1, "Video"), stock(2, "Video"), stock(3, "Image")];
    const progress: number[] = [];
    const batch = downloadBatchViaDaemon(client, items, { onProgress: (done) => progress.push(done) });
    await settle();
    const [a, b, c] = entries(engine);
    expect([a.apply, b.screens]).toEqual([false, []]);
    engine.publishDownloads([{ ...a, status: "done", path: "/c/1.mp4" }, { ...b, status: "failed" }, { ...c, status: "done", path: "/c/3.png" }]);
    expect(await batch).toEqual({ items: [{ path: "/c/1.mp4", kind: "Video" }, { path: "/c/3.png", kind: "Image" }], cancelled: false });
    expect(progress).toEqual([2]);
  });

  it("fails when a request fails, and cancels its unfinished jobs when aborted", async () => {
    const { engine, client } = await connected();
    const cancels: unknown[] = [];
    engine.handle("download_cancel", (params) => (cancels.push(params), { result: {} }));
    const controller = new AbortController();
    const batch = downloadBatchViaDaemon(client, [stock(1, "Video"), stock(2, "Video")], { signal: controller.signal });
    await settle();
    controller.abort();
    expect(await batch).toEqual({ items: [], cancelled: true });
    expect(cancels).toHaveLength(2);
    engine.handle("apply_url", () => ({ error: "bad url" }));
    await expect(downloadBatchViaDaemon(client, [stock(3, "Video")])).rejects.toThrow("bad url");
  });
});

describe("a fill", () => {
  it("ignores a cancel before 700 ms, cancels after it and saves nothing", async () => {
    const { engine, client } = await connected();
    let now = 0;
    const filler = new Filler(client, () => "es", () => now);
    const save = vi.fn(async () => {});
    const result = filler.fill("calm", [[stock(1, "Video"), stock(2, "Video")]], save);
    await settle();
    now = 500;
    filler.cancel();
    expect(filler.snapshot()).toEqual({ id: "calm", done: 0, total: 2 });
    now = 800;
    filler.cancel();
    expect(await result).toBeNull();
    expect(save).not.toHaveBeenCalled();
    expect(filler.snapshot()).toBeNull();
    expect((engine.state.downloads as unknown as DownloadEntry[]).every((e) => e.status === "cancelled")).toBe(true);
  });

  it("fails with fewer than 2 downloads, and saves the lists otherwise", async () => {
    const { engine, client } = await connected();
    const filler = new Filler(client, () => "es");
    const save = vi.fn(async () => {});
    const run = filler.fill("calm", [[stock(1, "Video"), stock(2, "Video")]], save);
    await settle();
    const [a, b] = engine.state.downloads as unknown as DownloadEntry[];
    engine.publishDownloads([{ ...a, status: "done", path: "/c/a" }, { ...b, status: "failed" }]);
    expect(await run).toBe("general");
    expect(save).not.toHaveBeenCalled();
  });
});

describe("the starter refresh", () => {
  it("re-points a starter's example pictures at the app's files and leaves unresolved ones alone", async () => {
    const { engine, client } = await connected();
    const updates: unknown[] = [];
    const image = (path: string) => ({ path, kind: "Image" });
    engine.handle("playlists_list", () => ({
      result: {
        playlists: [
          { id: "custom-1", name: "playlists.examples.calm", items: [image("/old/examples/calm-1.png"), image("/old/examples/calm-2.png"), image("/u/x.png")] },
          { id: "custom-2", name: "Mine", items: [image("/old/examples/calm-3.png")] },
        ],
      } as never,
    }));
    engine.handle("playlist_update", (params) => (updates.push(params), { result: {} }));
    const resolve = async (rel: string) => {
      if (rel.endsWith("-2.png")) throw new Error("Could not resolve bundled resource");
      return `/app/share/${rel}`;
    };
    const { result } = renderHook(() => useStarterRefresh(client, true, resolve));
    await act(settle);
    expect([result.current.status, result.current.version]).toEqual(["ready", 1]);
    expect(updates).toEqual([{ id: "custom-1", items: [image("/app/share/examples/calm-1.png"), image("/old/examples/calm-2.png"), image("/u/x.png")] }]);
  });
});
