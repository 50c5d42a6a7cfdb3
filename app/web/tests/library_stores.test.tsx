import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { WallpaperItem } from "../src/engine/types";
import { cacheKeepList, mediaCacheClient } from "../src/flows/mediaCache";
import { applyLocal, undoApply } from "../src/flows/localApply";
import { formatBytes, formatClock, importFiles } from "../src/stores/imports";
import { mediaKindFromName, scanFolder, useWatchFolder, type ListedEntry } from "../src/stores/watchFolder";
import { connected, engineSetup, settle } from "./helpers";

type Tree = { [name: string]: Tree | string };
const file = (name: string): ListedEntry => ({ name, isFile: true, isDirectory: false });
const dir = (name: string, link = false): ListedEntry => ({ name, isFile: false, isDirectory: true, isSymlink: link });

/** A lister over a nested object: "link:" values are links to a folder, "unreadable" a folder whose
 *  listing fails, other strings files. */
function lister(tree: Tree) {
  return async (path: string): Promise<ListedEntry[]> => {
    let node: Tree | string = { "": tree };
    for (const part of path.split("/")) node = (node as Tree)[part];
    if (node === "unreadable") throw new Error(`cannot read ${path}`);
    if (typeof node !== "object") throw new Error(`not a folder: ${path}`);
    return Object.entries(node).map(([name, value]) =>
      typeof value === "object" || value === "unreadable" ? dir(name) : value.startsWith("link:") ? dir(name, true) : value === "file-link" ? { ...file(name), isSymlink: true } : file(name),
    );
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});

describe("the watch folder", () => {
  it("names wallpapers by their extension only", () => {
    const cases: [string, string | undefined][] = [
      ["Clip.MP4", "Video"], ["a.webm", "Video"], ["b.HEIC", "Image"], ["/x/y.png", "Image"], ["clip.jpeg", undefined],
      ["c.m4v", undefined], [".DS_Store", undefined], ["/w/.hidden.mp4", undefined], ["mp4", undefined], ["notes.txt", undefined],
    ];
    for (const [name, kind] of cases) expect(mediaKindFromName(name)).toBe(kind);
  });

  it("lists nested files case-blind, lists a link to a file, never enters a linked folder", async () => {
    const tree: Tree = { w: { "d.mp4": "f", "C.png": "f", "x.txt": "f", "to-file.mp4": "file-link", loop: "link:/w", B: { "c.png": "f" }, b: { "a.mp4": "f", deep: { "z.webp": "f" } } } };
    expect((await scanFolder("/w", lister(tree))).map((i) => `${i.path} ${i.kind}`)).toEqual([
      "/w/b/a.mp4 Video", "/w/B/c.png Image", "/w/b/deep/z.webp Image", "/w/C.png Image", "/w/d.mp4 Video", "/w/to-file.mp4 Video",
    ]);
  });

  it("walks 50,000 files and 40 levels to the end, sorted, giving the page turns, and fails on a folder it cannot read", async () => {
    vi.useRealTimers();
    const names = ["a.mp4", "B.PNG", "c.txt", "d.jpeg", "E.webm"];
    const folder = (n: number, tag: string): Tree => Object.fromEntries(Array.from({ length: n }, (_, i) => [`${tag}${i}-${names[i % names.length]}`, "f"]));
    let deep: Tree = { "bottom.heic": "f", up: "link:/w" };
    for (let level = 39; level >= 0; level--) deep = { [`L${level}`]: deep, [`f${level}.webp`]: "f" };
    const w: Tree = { big: folder(20_000, "b"), deep, ...Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`Sub${i}`, folder(1_000, `s${i}-`)])) };
    const media = 20_000 * 0.6 + 30 * 1_000 * 0.6 + 40 + 1;
    let turned = false;
    setTimeout(() => (turned = true), 0);
    const found = await scanFolder("/w/", lister({ w }));
    expect(turned).toBe(true);
    expect(found).toHaveLength(media);
    expect(new Set(found.map((i) => i.path)).size).toBe(media);
    expect(found.filter((i) => /\.(txt|jpeg)$/.test(i.path))).toEqual([]);
    expect(found.every((item, i) => i === 0 || found[i - 1].path.toLowerCase() <= item.path.toLowerCase())).toBe(true);
    expect(found.find((i) => i.path.endsWith("bottom.heic"))).toEqual({ path: `/w/deep/${Array.from({ length: 40 }, (_, i) => `L${i}`).join("/")}/bottom.heic`, kind: "Image" });
    await expect(scanFolder("/w", lister({ w: { "a.mp4": "f", locked: "unreadable" } }))).rejects.toThrow("cannot read /w/locked");
  });

  it("rescans once 500 ms after a burst of focus events, and shows a failed scan as an error", async () => {
    localStorage.setItem("kestara.watchFolder", "/w");
    const scanner = vi.fn(async (): Promise<WallpaperItem[]> => [{ path: "/w/a.mp4", kind: "Video" }]);
    const seen: { error?: boolean; items?: WallpaperItem[] } = {};
    function Probe({ scan }: { scan: typeof scanner }) {
      Object.assign(seen, useWatchFolder(scan));
      return null;
    }
    render(<Probe scan={scanner} />);
    await act(settle);
    expect(scanner).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 3; i++) {
      window.dispatchEvent(new Event("focus"));
      await act(() => vi.advanceTimersByTimeAsync(200));
    }
    expect(scanner).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(scanner).toHaveBeenCalledTimes(2);
    scanner.mockRejectedValueOnce(new Error("gone"));
    window.dispatchEvent(new Event("focus"));
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect([seen.error, seen.items]).toEqual([true, []]);
  });
});

describe("walks of the watch folder", () => {
  /** A scanner whose walks end only when the test says, each with its folder and signal. */
  function heldScanner() {
    const walks: { folder: string; signal: AbortSignal; finish(items: WallpaperItem[]): void }[] = [];
    const scan = vi.fn(
      (folder: string, signal: AbortSignal) => new Promise<WallpaperItem[]>((finish) => walks.push({ folder, signal, finish })),
    );
    return { scan, walks };
  }
  const clip = (path: string): WallpaperItem => ({ path, kind: "Video" });

  it("walks one at a time, the newest wins, and a closed view stops its walk", async () => {
    const { shell } = engineSetup();
    localStorage.setItem("kestara.watchFolder", "/a");
    const { scan, walks } = heldScanner();
    const seen: Partial<ReturnType<typeof useWatchFolder>> = {};
    function Probe() {
      Object.assign(seen, useWatchFolder(scan));
      return null;
    }
    const view = render(<Probe />);
    await act(settle);
    expect(walks.map((w) => w.folder)).toEqual(["/a"]);
    // Focus while the walk runs starts no second one.
    window.dispatchEvent(new Event("focus"));
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(scan).toHaveBeenCalledTimes(1);

    // A folder picked meanwhile: the old walk stops and its late answer never shows.
    shell.answer("plugin:dialog|open", "/b");
    act(() => seen.pick!());
    await act(settle);
    expect(walks.map((w) => w.folder)).toEqual(["/a", "/b"]);
    expect(walks[0].signal.aborted).toBe(true);
    await act(async () => walks[0].finish([clip("/a/old.mp4")]));
    expect([seen.folder, seen.items, seen.scanning]).toEqual(["/b", [], true]);
    await act(async () => walks[1].finish([clip("/b/new.mp4")]));
    expect([seen.items, seen.scanning]).toEqual([[clip("/b/new.mp4")], false]);

    // A refresh over a running refresh: the first stops, the second's answer counts.
    act(() => seen.refresh!());
    act(() => seen.refresh!());
    expect(walks[2].signal.aborted).toBe(true);
    await act(async () => walks[3].finish([clip("/b/newer.mp4")]));
    await act(async () => walks[2].finish([]));
    expect([seen.items, seen.scanning]).toEqual([[clip("/b/newer.mp4")], false]);

    act(() => seen.refresh!());
    view.unmount();
    expect(walks[4].signal.aborted).toBe(true);
  });

  it("stops a walk between folders once its signal is aborted", async () => {
    const stop = new AbortController();
    const tree: Tree = { w: { "a.mp4": "f", sub: { "b.mp4": "f" } } };
    const list = lister(tree);
    const walk = scanFolder("/w", async (path) => {
      if (path === "/w") stop.abort(new Error("stopped"));
      return list(path);
    }, stop.signal);
    await expect(walk).rejects.toThrow("stopped");
  });
});

describe("imports and labels", () => {
  it("copies wallpapers, keeps a failed one where it is with a note, and skips the rest", async () => {
    const copy = vi.fn(async (path: string) => {
      if (path.includes("locked")) throw new Error("copy failed: Permission denied");
      return `/lib/${path.split("/").pop()}`;
    });
    expect(await importFiles(["/d/a.mp4", "/d/folder", "/d/.dot.png", "/d/n.txt", "/d/locked.png"], copy)).toEqual({
      items: [{ path: "/lib/a.mp4", kind: "Video" }, { path: "/d/locked.png", kind: "Image" }],
      degraded: [{ name: "locked.png", error: "copy failed: Permission denied" }],
    });
    expect(copy).toHaveBeenCalledTimes(2);
  });

  it("formats sizes and clocks", () => {
    const bytes: [number, string][] = [[0, "0 MB"], [999, "1 KB"], [1, "1 KB"], [1_500_000_000, "1.5 GB"], [12_400_000, "12 MB"]];
    for (const [n, text] of bytes) expect(formatBytes(n)).toBe(text);
    expect([formatClock(59_500), formatClock(0), formatClock(-5), formatClock(3_600_000)]).toEqual(["1:00", "0:00", "0:00", "60:00"]);
  });
});

describe("applying a local file", () => {
  it("undoes screen by screen: each screen gets back its own wallpaper", async () => {
    const { engine, client } = await connected();
    engine.state.screens = ["1", "2", "3"];
    engine.state.per_screen = { "1": { path: "/w/a.mp4", kind: "Video" }, "2": { path: "/w/b.mp4", kind: "Video" } };
    await client.getState();
    const groups = await applyLocal(client, { path: "/w/new.png", kind: "Image" }, []);
    expect(groups).toEqual([{ item: { path: "/w/a.mp4", kind: "Video" }, screens: ["1"] }, { item: { path: "/w/b.mp4", kind: "Video" }, screens: ["2"] }]);
    undoApply(client, groups);
    await settle();
    expect(engine.state.per_screen).toEqual({
      "1": { path: "/w/a.mp4", kind: "Video" }, "2": { path: "/w/b.mp4", kind: "Video" }, "3": { path: "/w/new.png", kind: "Image" },
    });
    engine.fileExists = () => false;
    await expect(applyLocal(client, { path: "/gone.png", kind: "Image" }, ["1"])).rejects.toThrow("wallpaper file not found: /gone.png");
  });
});

describe("the media cache card", () => {
  it("asks the app, never the web service, and keeps every file the engine refers to", async () => {
    const { shell, engine, client } = await connected();
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    shell.answer("media_cache_stats", { bytes: 10, files: 2 });
    shell.answer("media_cache_clear", (args: Record<string, unknown>) => ({ bytes: (args.keep as string[]).length, files: 1 }));
    const item = (path: string) => ({ path, kind: "Video" });
    Object.assign(engine.state, {
      current: item("/c/current.mp4"),
      per_screen: { "1": item("/c/s1.mp4") },
      rotations: { default: { items: [item("/c/r1.mp4")], interval_ms: 60000, dark_variants: [null, item("/c/dark.mp4")] }, per_screen: {}, version: 1 },
      lock_screen: { per_screen: { "1": { item: item("/c/lock.png") } }, version: 1 },
      config: { ...(engine.state.config as object), screen_share_wallpaper: item("/c/meet.mp4") },
      downloads: [{ id: "j", url: "u", status: "downloading", path: "/c/.part-j", kind: "Video" }, { id: "k", url: "v", status: "done", path: "/c/done.mp4", kind: "Video" }],
    });
    engine.handle("playlists_list", () => ({ result: { playlists: [{ id: "p", rule: { schedule: [{ items: [item("/c/slot.mp4")] }] } }] } }));
    await client.getState();
    const keep = await cacheKeepList(client, client.getSnapshot().state, ["/lib/own.mp4"]);
    expect(keep.sort()).toEqual(["/c/.part-j", "/c/current.mp4", "/c/dark.mp4", "/c/lock.png", "/c/meet.mp4", "/c/r1.mp4", "/c/s1.mp4", "/c/slot.mp4", "/lib/own.mp4"]);
    expect(await mediaCacheClient.stats()).toEqual({ bytes: 10, files: 2 });
    expect(await mediaCacheClient.clear(keep)).toEqual({ bytes: 9, files: 1 });
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});
