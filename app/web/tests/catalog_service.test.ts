import { afterEach, describe, expect, it } from "vitest";
import { configureMediaBases, webServiceBase } from "../src/service/base";
import {
  CatalogSearch,
  catalogDownloadUrl,
  catalogParams,
  fetchItemOrNull,
  largestScreenShape,
  listCollections,
  listSections,
  mediaUrlFor,
  pickBatteryRendition,
  pickRendition,
  previewClipUrl,
  previewImageUrl,
  queryCatalog,
  sortByScreenFit,
  fetchCatalogItem,
  type CatalogItem,
} from "../src/service/catalog";
import { FakeService, webItem } from "../src/testing/fakeService";

const B = webServiceBase;
let service: FakeService | undefined;
afterEach(() => {
  service?.uninstall();
  configureMediaBases({ fileBase: "", assetBase: "" });
});

const renditions = (...heights: [number, number][]): CatalogItem =>
  webItem("r", { mediaUrl: "/media.mp4", renditions: heights.map(([width, height]) => ({ url: `${width}x${height}`, width, height })) });

describe("catalog requests", () => {
  it("send the parameters in the service's order, leaving out empty ones and the trending feed", () => {
    const cases: [Parameters<typeof catalogParams>[0], string][] = [
      [{ limit: 200, kind: "Video", motion: "slow", color: "blue", category: "nature", feed: "latest", q: "lluvia" },
        "q=lluvia&feed=latest&category=nature&color=blue&motion=slow&kind=video&limit=200"],
      [{ q: "", feed: "trending", kind: "Image" }, "kind=image"],
      [{ feed: "featured" }, "feed=featured"],
    ];
    for (const [params, query] of cases) expect(new URLSearchParams(catalogParams(params)).toString()).toBe(query);
  });

  it("fail with the service's texts and status, and hide nothing", async () => {
    service = new FakeService().install();
    service.status = 404;
    await expect(listCollections()()).rejects.toThrow("collections backend responded 404");
    service.status = 503;
    await expect(queryCatalog()({})).rejects.toThrow("catalog backend responded 503");
    await expect(listSections()()).rejects.toThrow("sections backend responded 503");
    expect(service.requestsTo("/v1/sections")[0].get("target")).toBe("app");
    service.up = false;
    await expect(queryCatalog()({ q: "x" })).rejects.toThrow("Failed to fetch");
    expect(await fetchItemOrNull(fetchCatalogItem(), "a")).toBeNull();
    expect(await new CatalogSearch(() => Promise.reject(new Error(""))).search("x")).toEqual({
      items: [], degraded: false, loading: false, error: "catalog unavailable",
    });
  });
});

describe("renditions and screens", () => {
  it("pick the smallest covering rendition, else the largest, else the media", () => {
    const item = renditions([1280, 720], [1920, 1080], [3840, 2160]);
    const cases: [number | undefined, string][] = [[1440, "3840x2160"], [2400, "3840x2160"], [1080, "1920x1080"], [0, "/media.mp4"], [undefined, "/media.mp4"]];
    for (const [target, url] of cases) expect(pickRendition(item, target)).toBe(url);
    expect(pickRendition(item, { widthPx: 2000, heightPx: 1000 })).toBe("3840x2160");
    expect(pickBatteryRendition(item)?.url).toBe("1920x1080");
    expect(pickBatteryRendition(renditions([3840, 2160]))).toBeUndefined();
  });

  it("take the largest width and height over the screens, nothing with a zero", () => {
    expect(largestScreenShape([{ id: "1", width_px: 2560, height_px: 1080 }, { id: "2", width_px: 1920, height_px: 1200 }])).toEqual({ widthPx: 2560, heightPx: 1200 });
    expect(largestScreenShape([{ id: "1", width_px: 0, height_px: 1080 }])).toBeUndefined();
  });

  it("sort by aspect, then at-or-above the screen nearest first, then smaller largest first", () => {
    const sized = (id: string, width: number, height: number) => webItem(id, { width, height });
    const items = [sized("small", 1280, 720), sized("4k", 3840, 2160), sized("qhd", 2560, 1440), sized("square", 1000, 1000), sized("hd", 1920, 1080)];
    expect(sortByScreenFit(items, { widthPx: 2880, heightPx: 1800 }).map((i) => i.id)).toEqual(["4k", "qhd", "hd", "small", "square"]);
    expect(sortByScreenFit(items, { widthPx: 1920, heightPx: 1080 }).map((i) => i.id)).toEqual(["hd", "qhd", "4k", "small", "square"]);
    expect(sortByScreenFit(items).map((i) => i.id)).toEqual(items.map((i) => i.id));
  });
});

describe("link forms", () => {
  const builtIn = webItem("duskline:x", { mediaUrl: "/duskline/a.mp4", previewUrl: "/duskline/a-960.webp", previewClip: "/duskline/a-clip.mp4" });

  it("keep built-in media page-relative outside the app and under the service's /dl inside", () => {
    const outside = [mediaUrlFor("/images/a.mp4"), previewClipUrl(builtIn), previewImageUrl(builtIn)];
    expect(outside).toEqual(["/duskline/a.mp4", "/duskline/a-clip.mp4", "/duskline/a-960.webp"]);
    configureMediaBases({ fileBase: `${B}/dl/`, assetBase: `${B}/dl` });
    expect([mediaUrlFor("/images/a.mp4"), previewClipUrl(builtIn), previewImageUrl(builtIn)]).toEqual([
      `${B}/dl/duskline/a.mp4`, `${B}/dl/duskline/a-clip.mp4`, `${B}/dl/duskline/a-960.webp`,
    ]);
  });

  it("proxy remote media, resolve the service's own paths and prefer its JPEG preview", () => {
    expect(mediaUrlFor("https://cdn.example.test/v.mp4")).toBe(`${B}/v1/media?src=https%3A%2F%2Fcdn.example.test%2Fv.mp4`);
    expect(mediaUrlFor("/v1/assets/custom/v.mp4")).toBe(`${B}/v1/assets/custom/v.mp4`);
    expect(previewImageUrl(webItem("p", { previewJpg: "/v1/preview/p.jpg" }))).toBe(`${B}/v1/preview/p.jpg`);
    expect(previewImageUrl(webItem("p"))).toBe("https://cdn.example.test/p.jpg");
    expect(previewClipUrl(webItem("p"))).toBeUndefined();
    expect(previewClipUrl(webItem("p", { mediaUrl: "/v1/assets/custom/p.mp4" }))).toBe(`${B}/v1/assets/custom/p.mp4`);
  });

  it("download by loop id only for videos with soft loop, else by the rendition for the screen", () => {
    const item = renditions([1920, 1080], [3840, 2160]);
    const dl = (query: string) => `${B}/v1/media/dl?${query}`;
    expect(catalogDownloadUrl(item, B, { widthPx: 2560, heightPx: 1440 }, { softLoop: true })).toBe(dl("loop=r"));
    expect(catalogDownloadUrl({ ...item, kind: "Image" }, B, { widthPx: 2560, heightPx: 1440 }, { softLoop: true })).toBe(
      dl(`src=${encodeURIComponent(`${B}/3840x2160`)}`),
    );
    expect(catalogDownloadUrl(item, B, null)).toBe(dl(`src=${encodeURIComponent(`${B}/media.mp4`)}`));
    expect(catalogDownloadUrl(item, B, null, { srcUrl: "https://x.test/a b.mp4" })).toBe(dl("src=https%3A%2F%2Fx.test%2Fa+b.mp4"));
  });
});
