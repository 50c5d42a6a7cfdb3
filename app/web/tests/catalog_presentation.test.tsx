import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DusklineCatalog } from "../src/catalog/builtIn";
import { cleanStockTitle, formatCount, formatMegabytes, hasRealStats, localizedTitle, spanishTitle } from "../src/catalog/presentation";
import { englishTitles } from "../src/catalog/englishTitles";
import { CatalogThumb } from "../src/components/catalog/media";
import { webServiceBase } from "../src/service/base";
import { webItem } from "../src/testing/fakeService";

describe("titles", () => {
  it("clean stock titles and render them in Spanish word by word", () => {
    const clean: [string, string][] = [
      ["Mountain Lake Wallpaper 4K 1920x1080", "Mountain lake"],
      ["Wallpaper HD", "Wallpaper HD"],
      ["   ", "Untitled"],
      ["Quiet harbour", "Quiet harbour"],
      ["Free Background Sunset Sunset Images", "Sunset"],
    ];
    for (const [title, out] of clean) expect(cleanStockTitle(title)).toBe(out);
    const spanish: [string, string][] = [
      ["Northern Lights Over The Lake Wallpaper", "Aurora boreal over the lago"],
      ["Night Sky Stars Wallpaper", "Cielo nocturno estrellas"],
      ["Rain, rain! background", "Lluvia"],
    ];
    for (const [title, out] of spanish) expect(spanishTitle(title)).toBe(out);
  });

  it("show built-in items in Spanish in Spanish and by their English title elsewhere", () => {
    const builtIn = DusklineCatalog[0];
    expect(localizedTitle(builtIn, "es")).toBe("Último tren");
    expect(localizedTitle(builtIn, "fr")).toBe("Last Train");
    expect(Object.keys(englishTitles)).toEqual(DusklineCatalog.map((i) => i.id.slice("duskline:".length)));
    expect(localizedTitle(webItem("a", { title: "Forest Wallpaper" }), "es")).toBe("Bosque");
    expect(localizedTitle(webItem("a", { title: "Plain" }), "es")).toBe("Plain");
    expect(localizedTitle(webItem("a", { title: "x", titles: { es: "Hola", de: "Hallo HD Wallpaper" } }), "es")).toBe("Hola");
    expect(localizedTitle(webItem("a", { title: "x", titles: { de: "Hallo HD Wallpaper" } }), "de")).toBe("Hallo");
  });
});

describe("labels", () => {
  it("count, size and placeholder statistics", () => {
    const counts: [number, string][] = [[999, "999"], [1000, "1k"], [1260, "1.3k"], [48200, "48.2k"], [109070, "109.1k"], [2_000_000, "2M"], [1_050_000, "1.1M"]];
    for (const [n, text] of counts) expect(formatCount(n)).toBe(text);
    expect([formatMegabytes(5_250_000), formatMegabytes(0), formatMegabytes(undefined)]).toEqual(["5 MB", undefined, undefined]);
    expect([hasRealStats({ downloads: 1000, likes: 250 }), hasRealStats({ downloads: 1000, likes: 251 })]).toEqual([false, true]);
  });
});

describe("CatalogThumb", () => {
  const src = (c: HTMLElement) => c.querySelector("img")?.getAttribute("src");

  it("falls back once, to the stock service's preview for stock items, and gives up after", () => {
    const stock = webItem("pixabay:9", { previewUrl: "https://cdn.pixabay.com/v/9.jpg" });
    const { container } = render(<CatalogThumb item={stock} />);
    expect(src(container)).toBe("https://cdn.pixabay.com/v/9.jpg");
    fireEvent.error(container.querySelector("img")!);
    expect(src(container)).toBe(`${webServiceBase}/v1/media/preview?id=pixabay%3A9&kind=jpg`);
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")).toBeNull();
  });

  it("removes a built-in item's preview after its first failure", () => {
    const { container } = render(<CatalogThumb item={DusklineCatalog[0]} />);
    expect(src(container)).toBe("/duskline/anime-960.webp");
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")).toBeNull();
  });
});
