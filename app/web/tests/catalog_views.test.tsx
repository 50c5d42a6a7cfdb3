import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DusklineCatalog, dusklineCollections, withBuiltInCollectionItems, withBuiltInCollections, withBuiltInQuery } from "../src/catalog/builtIn";
import { I18nProvider, translator } from "../src/i18n/i18n";
import { listSections, type CatalogItem, type QueryFn } from "../src/service/catalog";
import { FakeService, webItem } from "../src/testing/fakeService";
import { CatalogView } from "../src/views/catalog/CatalogView";
import { CollectionView } from "../src/views/catalog/CollectionView";
import { useCategoryTiles } from "../src/views/catalog/feeds";
import { DetailView } from "../src/views/detail/DetailView";
import { isBuiltInDisplay, screenMeta } from "../src/views/detail/screens";
import { ExploreView } from "../src/views/explore/ExploreView";
import { settle } from "./helpers";

let service: FakeService;
beforeEach(() => {
  vi.useFakeTimers();
  service = new FakeService().install();
});
afterEach(() => service.uninstall());

const wrap = (node: ReactNode) => render(<I18nProvider>{node}</I18nProvider>);
const ids = (root: Element, selector: string) => [...root.querySelectorAll(`${selector} [data-item-id]`)].map((e) => e.getAttribute("data-item-id"));
const noop = () => {};

function catalogView(extra: Partial<Parameters<typeof CatalogView>[0]> = {}) {
  return (
    <CatalogView
      onOpen={noop}
      onApply={async () => true}
      onSeeAll={noop}
      onOpenCollection={noop}
      transport={withBuiltInQuery()}
      collectionsTransport={withBuiltInCollections()}
      dusklineItems={DusklineCatalog}
      {...extra}
    />
  );
}

describe("CatalogView", () => {
  it("keeps the built-in items, the offline note and no shelves while the service is down", async () => {
    service.up = false;
    const { container } = wrap(catalogView());
    await act(settle);
    expect(container.querySelector(".catalog-backdrop")?.getAttribute("data-item-id")).toBe("duskline:ultimo-tren");
    expect(ids(container, "[data-grid=trending]")).toEqual(DusklineCatalog.slice(0, 8).map((i) => i.id));
    expect(container.querySelector(".offline-note")?.textContent).toContain(translator("es")("catalog.offline"));
    expect(container.querySelectorAll("[data-section-id]")).toHaveLength(0);
    expect([...container.querySelectorAll("[data-collection-id] .collection-card__title")].map((e) => e.textContent)).toEqual(
      dusklineCollections.map((c) => c.titles.es),
    );
  });

  it("shows the active app sections, the first hero section, and narrows the grid by theme pill", async () => {
    service.items = [webItem("w1"), webItem("w2")];
    const section = (id: string, layout: string, items: CatalogItem[], extra = {}) => ({ id, active: true, target: "app", layout, title: id, titles: { es: `ES ${id}` }, items, ...extra });
    service.sections = [
      section("empty-hero", "hero", []),
      section("feat", "featured", [webItem("h1")]),
      section("shelf", "row", [webItem("s1")]),
      section("web-only", "row", [webItem("x")], { target: "web" }),
      section("off", "row", [webItem("y")], { active: false }),
    ];
    const { container } = wrap(catalogView({ sectionsTransport: listSections() }));
    await act(settle);
    expect(container.querySelector(".catalog-backdrop")?.getAttribute("data-item-id")).toBe("h1");
    expect([...container.querySelectorAll("[data-section-id]")].map((e) => e.getAttribute("data-section-id"))).toEqual(["shelf"]);
    expect(screen.getByText("ES shelf")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Autos & JDM" }));
    const cars = ids(container, "[data-grid=trending]");
    expect(cars.length).toBe(76);
    expect(screen.queryByText(/Colecciones/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Todos" }));
    expect(ids(container, "[data-grid=trending]")).toHaveLength(8);
  });

  it("applies an item once while it is still applying", async () => {
    let finish: (ok: boolean) => void = noop;
    const onApply = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    wrap(catalogView({ onApply }));
    await act(settle);
    const hero = screen.getAllByRole("button", { name: "Poner de fondo" })[0];
    fireEvent.click(hero);
    fireEvent.click(hero);
    expect(onApply).toHaveBeenCalledTimes(1);
    await act(async () => finish(true));
    expect(screen.getAllByRole("button", { name: "Aplicado" }).length).toBeGreaterThan(0);
  });

  it("does not ask again for category tiles that were ready", async () => {
    const query = vi.fn<QueryFn>(async () => ({ items: [webItem("t")], degraded: false }));
    function Tiles() {
      useCategoryTiles(query);
      return null;
    }
    const first = wrap(<Tiles />);
    await act(settle);
    first.unmount();
    wrap(<Tiles />);
    await act(settle);
    expect(query).toHaveBeenCalledTimes(8);
  });
});

describe("CollectionView", () => {
  it("shows a built-in collection without a request and with the record's count", async () => {
    const space = dusklineCollections[4];
    const { container } = wrap(<CollectionView collection={{ ...space, itemCount: 99 }} onOpen={noop} onBack={noop} transport={withBuiltInCollectionItems()} />);
    await act(settle);
    expect(container.querySelectorAll(".catalog-card [data-item-id]")).toHaveLength(12);
    expect(screen.getByText("99 fondos", { exact: false })).toBeTruthy();
    expect(service.requests).toHaveLength(0);
  });
});

describe("ExploreView", () => {
  it("asks once per pause in typing, drops stale answers and sends the latest feed", async () => {
    wrap(<ExploreView onOpen={noop} transport={withBuiltInQuery()} />);
    await act(() => vi.advanceTimersByTimeAsync(300));
    const input = screen.getByRole("searchbox");
    for (const text of ["l", "ll", "llu", "lluvia"]) {
      fireEvent.change(input, { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    await act(() => vi.advanceTimersByTimeAsync(300));
    const queries = service.requestsTo("/v1/catalog").map((q) => q.toString());
    expect(queries).toEqual(["limit=200", "q=lluvia&limit=200"]);
    const grid = document.querySelector("[data-grid=explore]")!;
    expect(ids(grid.parentElement!, "[data-grid=explore]").every((id) => /lluvia/.test(id!) || DusklineCatalog.find((i) => i.id === id)?.tags?.includes("lluvia"))).toBe(true);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "latest" } });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(service.requestsTo("/v1/catalog").at(-1)?.get("feed")).toBe("latest");
  });

  it("applies a preset's category and order and resets colour, motion and kind", async () => {
    const view = (preset: object) => <ExploreView onOpen={noop} transport={withBuiltInQuery()} preset={preset} />;
    const { rerender } = wrap(view({ q: "neon" }));
    await act(() => vi.advanceTimersByTimeAsync(300));
    fireEvent.click(screen.getByRole("button", { name: "Lento" }));
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(service.requestsTo("/v1/catalog").at(-1)?.get("motion")).toBe("slow");
    rerender(<I18nProvider>{view({ category: "music" })}</I18nProvider>);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(service.requestsTo("/v1/catalog").at(-1)?.toString()).toBe("q=neon&category=music&limit=200");
  });

  it("pages by 30 and previews with wrapping arrows", async () => {
    service.up = false;
    wrap(<ExploreView onOpen={noop} transport={withBuiltInQuery()} />);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(document.querySelectorAll("[data-grid=explore] article")).toHaveLength(30);
    expect(screen.queryByRole("button", { name: "Volver arriba" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Siguiente" }));
    expect(document.querySelectorAll("[data-grid=explore] article")).toHaveLength(60);
    const first = document.querySelector("[data-grid=explore] [data-item-id]") as HTMLElement;
    fireEvent.click(first);
    fireEvent.click(within(document.querySelector(".theater")!).getByRole("button", { name: "Anterior" }));
    expect(document.querySelector(".theater .catalog-backdrop")?.getAttribute("data-item-id")).toBe(DusklineCatalog.at(-1)!.id);
  });
});

describe("DetailView", () => {
  it("names screens and their sizes", () => {
    expect([isBuiltInDisplay("Built-in Retina Display"), isBuiltInDisplay("LG HDR 4K"), isBuiltInDisplay("eDP-1"), isBuiltInDisplay("Pantalla integrada")]).toEqual([true, false, true, true]);
    expect(screenMeta({ id: "1", width_px: 2560, height_px: 1440, refresh_hz: 0 })).toBe("2560 × 1440");
    expect(screenMeta({ id: "1", width_px: 2560, height_px: 1440, refresh_hz: 60 })).toBe("2560 × 1440 · 60 Hz");
    expect(screenMeta({ id: "1", width_px: 0, height_px: 1440 })).toBeUndefined();
  });

  it("applies to the chosen screen, falls back to all when it goes, and ignores a late answer", async () => {
    const answers: ((ok: boolean) => void)[] = [];
    const onApply = vi.fn((_item: CatalogItem, _screens?: string[]) => new Promise<boolean>((resolve) => answers.push(resolve)));
    const item = webItem("d1", { renditions: [{ url: "https://cdn.example.test/1080.mp4", width: 1920, height: 1080 }, { url: "https://cdn.example.test/2160.mp4", width: 3840, height: 2160 }] });
    const view = (it: CatalogItem, screens: string[]) => <DetailView item={it} onApply={onApply} onBack={noop} screens={screens} relatedTransport={async () => ({ items: [], degraded: false })} />;
    const { container, rerender } = wrap(view(item, ["1", "2"]));
    expect(container.querySelector("video")?.getAttribute("src")).toContain(encodeURIComponent("https://cdn.example.test/1080.mp4"));
    const radios = screen.getAllByRole("radio");
    fireEvent.keyDown(radios[0], { key: "ArrowDown" });
    fireEvent.keyDown(radios[0], { key: "ArrowUp" });
    fireEvent.keyDown(radios[0], { key: "ArrowUp" });
    expect(screen.getAllByRole("radio").map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "false", "true"]);
    rerender(<I18nProvider>{view(item, ["1"])}</I18nProvider>);
    expect(screen.getAllByRole("radio")[0].getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Aplicar" }));
    expect(onApply).toHaveBeenLastCalledWith(item, undefined);
    const other = webItem("d2");
    rerender(<I18nProvider>{view(other, ["1"])}</I18nProvider>);
    await act(async () => answers[0](false));
    expect(container.querySelector("[data-view=detail]")?.getAttribute("data-item-id")).toBe("d2");
    expect(screen.getByRole("button", { name: "Aplicar" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
