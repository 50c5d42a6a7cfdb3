import { afterEach, describe, expect, it } from "vitest";
import {
  DusklineCatalog,
  dusklineCollections,
  dusklineItemForPath,
  dusklineResourcePath,
  mergeWithBuiltIn,
  prefetchDuskline,
  searchDuskline,
  stageDuskline,
  withBuiltInCollectionItems,
  withBuiltInCollections,
  withBuiltInQuery,
} from "../src/catalog/builtIn";
import { installFakeShell } from "../src/testing/fakeShell";
import { FakeService, webItem } from "../src/testing/fakeService";

let service: FakeService | undefined;
afterEach(() => service?.uninstall());

function tally(values: (string | undefined)[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const value of values) out[value!] = (out[value!] ?? 0) + 1;
  return out;
}

describe("the built-in table", () => {
  it("holds 302 items with the fixed colour, motion and collection totals", () => {
    expect(DusklineCatalog).toHaveLength(302);
    expect(tally(DusklineCatalog.map((i) => i.colorTag))).toEqual({ blue: 101, orange: 78, purple: 58, green: 26, yellow: 19, black: 16, gray: 2, pink: 1, red: 1 });
    expect(tally(DusklineCatalog.map((i) => i.motionTag))).toEqual({ slow: 180, dynamic: 118, medium: 4 });
    const sizes = dusklineCollections.map((c) => DusklineCatalog.filter((i) => i.collectionId === c.id).length);
    expect(sizes).toEqual([136, 76, 47, 19, 12, 12]);
    expect(dusklineCollections.map((c) => c.itemCount)).toEqual(sizes);
    expect(dusklineCollections.map((c) => c.cover?.id)).toEqual(
      ["ultimo-tren", "medianoche-gt", "lluvia-en-la-ventana", "bosque-azul", "orbita-suave", "arquitectura-quieta"].map((s) => `duskline:${s}`),
    );
    expect(new Set(DusklineCatalog.map((i) => i.id)).size).toBe(302);
  });

  it("keeps the telling rows and the table order", () => {
    const row = (n: number) => DusklineCatalog[n - 1];
    expect(row(1)).toEqual({
      id: "duskline:ultimo-tren", title: "Último tren", kind: "Video", width: 2560, height: 1440, duration: 6,
      previewUrl: "/duskline/anime-960.webp", previewClip: "/duskline/anime-clip.mp4", mediaUrl: "/duskline/anime.mp4",
      resourceFile: "duskline/anime.mp4", collectionId: "dsk-anime", attribution: "Corvane Duskline", colorHex: "#6160a2",
      colorTag: "purple", motionTag: "slow", downloads: 48200, likes: 6410, sizeBytes: 5250000,
      tags: ["places", "backgrounds", "anime", "night", "tokyo", "train", "duskline"],
    });
    const brief = (n: number) => [row(n).id, row(n).title, row(n).mediaUrl, row(n).colorHex, row(n).motionTag, row(n).downloads, row(n).likes, row(n).sizeBytes, row(n).tags?.join(" ")];
    expect(brief(2)).toEqual(["duskline:medianoche-gt", "Medianoche GT", "/duskline/car.mp4", "#db714b", "dynamic", 52900, 7120, 5120000, "travel places cars autos jdm night duskline"]);
    expect(brief(3)).toEqual(["duskline:lluvia-en-la-ventana", "Lluvia en la ventana", "/duskline/lofi.mp4", "#cfb384", "slow", 61400, 8930, 5340000, "music backgrounds lofi rain study calm duskline"]);
    expect(brief(253)).toEqual(["duskline:musa-bikini-al-atardecer", "Musa en Bikini al Atardecer", "/duskline/glam1.mp4", "#d87a56", "slow", 88000, 12800, 5250000, "fashion people glamour bikini sensual anime duskline"]);
    expect(brief(302)).toEqual(["duskline:cierre-glamour-duskline", "Cierre Glamour Duskline", "/duskline/glam50.mp4", "#9c56c9", "slow", 109070, 17504, 5250000, "fashion people glamour bikini sensual anime duskline"]);
    expect(row(86).mediaUrl).toBe("/duskline/lofi19.mp4");
    // Every title but the 18 exceptions folds back to its slug; tags end with "duskline", 6 to 8 words.
    const fold = (t: string) => t.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
    expect(DusklineCatalog.filter((i) => `duskline:${fold(i.title)}` !== i.id)).toHaveLength(18);
    expect(DusklineCatalog.every((i) => i.tags!.at(-1) === "duskline" && i.tags!.length >= 6 && i.tags!.length <= 8)).toBe(true);
  });
});

describe("built-in search and merging", () => {
  it("folds accents, needs every word and filters exactly", () => {
    expect(searchDuskline({ q: "cafe" }).map((i) => i.title)).toContain("Café de medianoche");
    expect(searchDuskline({ q: "  LLUVIA tokio " }).every((i) => /lluvia/i.test(i.title + i.tags) && /tokio/i.test(i.title + i.tags))).toBe(true);
    expect(searchDuskline({ q: "lluvia tokio" }).length).toBeGreaterThan(0);
    expect(searchDuskline({ kind: "Image" })).toEqual([]);
    expect(searchDuskline({ color: "red" })).toHaveLength(1);
    expect(searchDuskline({ feed: "latest", limit: 3 })).toHaveLength(302);
  });

  it("puts four built-in matches first, then the web items, then the rest, each id once", () => {
    const b = (n: number) => Array.from({ length: n }, (_, i) => webItem(`b${i}`));
    const w = Array.from({ length: 10 }, (_, i) => webItem(`w${i}`));
    expect(mergeWithBuiltIn(b(2), w).map((i) => i.id).slice(0, 3)).toEqual(["b0", "b1", "w0"]);
    const merged = mergeWithBuiltIn(b(10), [...w, webItem("b7")]).map((i) => i.id);
    expect(merged).toEqual(["b0", "b1", "b2", "b3", ...w.map((i) => i.id), "b7", "b4", "b5", "b6", "b8", "b9"]);
    expect(mergeWithBuiltIn([webItem("a"), webItem("a")], []).map((i) => i.id)).toEqual(["a"]);
  });

  it("answer the built-in items, degraded, when the service fails, and built-in collections without a request", async () => {
    service = new FakeService().install();
    service.items = [webItem("web1", { title: "lluvia web" })];
    const ok = await withBuiltInQuery()({ q: "lluvia", limit: 2 });
    expect(ok.degraded).toBe(false);
    expect(ok.items.some((i) => i.id === "web1")).toBe(true);
    service.up = false;
    const down = await withBuiltInQuery()({ q: "lluvia", limit: 2 });
    expect(down).toEqual({ items: searchDuskline({ q: "lluvia" }), degraded: true });
    expect(down.items.length).toBeGreaterThan(2);
    expect((await withBuiltInCollections()()).collections).toEqual(dusklineCollections);
    const before = service.requests.length;
    expect((await withBuiltInCollectionItems()("dsk-space")).items).toHaveLength(12);
    expect(service.requests.length).toBe(before);
    await expect(withBuiltInCollectionItems()("web-col")).rejects.toThrow("Failed to fetch");
  });
});

describe("built-in files", () => {
  it("find the resource path of table, bundled and web items", () => {
    const cases: [Partial<Parameters<typeof dusklineResourcePath>[0]>, string | undefined][] = [
      [{ id: "duskline:ultimo-tren", mediaUrl: "/elsewhere.mp4" }, "duskline/anime.mp4"],
      [{ id: "x", resourceFile: "duskline/y.mp4", mediaUrl: "" }, "duskline/y.mp4"],
      [{ id: "x", mediaUrl: "/duskline/z.mp4" }, "duskline/z.mp4"],
      [{ id: "x", mediaUrl: "https://cdn.test/a/duskline/x.mp4" }, "duskline/x.mp4"],
      [{ id: "x", mediaUrl: "https://cdn.test/duskline/x.mp4?v=1" }, undefined],
      [{ id: "x", mediaUrl: "https://cdn.test/x.mp4" }, undefined],
    ];
    for (const [item, path] of cases) expect(dusklineResourcePath(webItem("x", item))).toBe(path);
    expect(dusklineItemForPath("/home/u/.cache/kestara/media/duskline-anime2.mp4")?.id).toBe("duskline:tinta-y-neon");
    expect(dusklineItemForPath("/app/Contents/Resources/duskline/car.mp4")?.id).toBe("duskline:medianoche-gt");
    expect(dusklineItemForPath("/home/u/anime.mp4")).toBeUndefined();
  });

  it("stage through the app, passing on only their own progress, and never answer a page path", async () => {
    const item = DusklineCatalog[0];
    const shell = installFakeShell();
    let finish: (path: string) => void = () => {};
    shell.answer("stage_duskline_media", () => new Promise<string>((resolve) => (finish = resolve)));
    const seen: unknown[] = [];
    const staged = stageDuskline(item, undefined, (p) => seen.push(p));
    await Promise.resolve();
    shell.emit("duskline-progress", { relPath: "duskline/car.mp4", downloadedBytes: 5, totalBytes: 10 });
    shell.emit("duskline-progress", { relPath: "duskline/anime.mp4", downloadedBytes: 5, totalBytes: null });
    shell.emit("duskline-progress", { relPath: "duskline/car.mp4", downloadedBytes: 7, totalBytes: 10 });
    finish("/cache/duskline-anime.mp4");
    expect(await staged).toBe("/cache/duskline-anime.mp4");
    expect(seen).toEqual([{ downloadedBytes: 5, totalBytes: undefined }]);
    expect(shell.listenerCount("duskline-progress")).toBe(0);

    shell.fail("stage_duskline_media", "download failed: Could not resolve host");
    await expect(stageDuskline(item, undefined, () => {})).rejects.toBe("download failed: Could not resolve host");
    expect(shell.listenerCount("duskline-progress")).toBe(0);

    const unavailable = `built-in file unavailable: ${item.id}`;
    await expect(stageDuskline(item, () => Promise.reject(new Error("x")))).rejects.toThrow(unavailable);
    await expect(stageDuskline(webItem("w"))).rejects.toThrow("built-in file unavailable: w");
    prefetchDuskline([item, webItem("w"), DusklineCatalog[1]]);
    expect(shell.commandsNamed("prefetch_duskline_media")).toEqual([{ relPaths: ["duskline/anime.mp4", "duskline/car.mp4"] }]);
  });

  it("refuse to stage outside the app", async () => {
    await expect(stageDuskline(DusklineCatalog[0])).rejects.toThrow("built-in file unavailable: duskline:ultimo-tren");
  });
});
