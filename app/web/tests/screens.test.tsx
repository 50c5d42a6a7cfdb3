import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { MeetingModeCard } from "../src/components/MeetingModeCard";
import type { WallpaperItem } from "../src/engine/types";
import { localCopyOf } from "../src/flows/favoritePick";
import { I18nProvider, translator } from "../src/i18n/i18n";
import type { CatalogItem } from "../src/service/catalog";
import { catalogDownloadUrl } from "../src/service/catalog";
import { DusklineCatalog } from "../src/catalog/builtIn";
import { rotateItems, rotationPosition } from "../src/stores/localPlaylists";
import { LockScreenPicker } from "../src/views/screens/LockScreenPicker";
import { ScreensView } from "../src/views/screens/ScreensView";
import { edgeScrollStep, passedThreshold } from "../src/views/screens/pointerDrag";
import type { DownloadEntry } from "../src/engine/types";
import { favoritePathItem, fitRect, parseMinutes, rotationChoice, rotationRequest, withDarkVariant } from "../src/views/screens/screens";
import type { FakeEngine } from "../src/testing/fakeEngine";
import { connected, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
const t = translator("es");
const video = (path: string): WallpaperItem => ({ path, kind: "Video" });
const image = (path: string): WallpaperItem => ({ path, kind: "Image" });

/** Records the params of every call of a method the engine answers with {}. */
function record(engine: FakeEngine, method: string): unknown[] {
  const calls: unknown[] = [];
  engine.handle(method, (params) => (calls.push(params), { result: {} }));
  return calls;
}

describe("screen geometry and rotation maps", () => {
  it("places media with each fit", () => {
    const fill = fitRect("fill", [1920, 1080], [1000, 1000]);
    expect(fill.x).toBeCloseTo(-0.389, 3);
    expect([fill.y, fill.width, fill.height].map((n) => +n.toFixed(3))).toEqual([0, 1.778, 1]);
    expect(fitRect("center", [500, 500], [1000, 1000])).toEqual({ x: 0.25, y: 0.25, width: 0.5, height: 0.5 });
    expect(fitRect("fit", [2000, 1000], [1000, 1000])).toEqual({ x: 0, y: 0.25, width: 1, height: 0.5 });
    expect(fitRect("stretch", [3, 7], [1000, 500])).toEqual({ x: 0, y: 0, width: 1, height: 1 });
    expect(fitRect("fill", [NaN, 10], [100, 100])).toEqual({ x: 0, y: 0, width: 1, height: 1 });
    expect(fitRect("fill", [10, 10], [0, 100])).toEqual({ x: 0, y: 0, width: 0, height: 0 });
  });

  it("matches playlists, edits one screen's entry and pads dark variants", () => {
    const a = video("/a.mp4");
    const b = video("/b.mp4");
    const playlists = [{ id: "pl-1", name: "Uno", items: [a, b], intervalMin: 5 }];
    expect(rotationChoice({ items: [a, b], interval_ms: 1 }, playlists)).toBe("pl-1");
    expect(rotationChoice({ items: [b, a], interval_ms: 1 }, playlists)).toBe("__custom");
    expect(rotationChoice(null, playlists)).toBe("");
    const state = { rotations: { version: 1, default: { items: [a], interval_ms: 60000 }, per_screen: { "2": { items: [b], interval_ms: 1 } } } };
    expect(rotationRequest(state, "1", { items: [a, b], interval_ms: 300000 })).toEqual({
      version: 1,
      default: { items: [a], interval_ms: 60000 },
      per_screen: { "1": { items: [a, b], interval_ms: 300000 }, "2": { items: [b], interval_ms: 1 } },
    });
    expect(rotationRequest(state, "2", null).per_screen).toEqual({});
    expect(withDarkVariant(undefined, 3, 1, a)).toEqual([null, a, null]);
    expect(withDarkVariant([b], 2, 0, null)).toEqual([null, null]);
    expect([parseMinutes("12abc"), parseMinutes("0"), parseMinutes("x"), parseMinutes(" 3")]).toEqual([12, null, null, 3]);
    expect(favoritePathItem("/x/Shot.JPEG").kind).toBe("Image");
    expect(favoritePathItem("/x/clip.webm").kind).toBe("Video");
  });

  it("rotates items and keeps the rotation clock", () => {
    expect(rotateItems(["a", "b", "c"], 4)).toEqual(["b", "c", "a"]);
    expect(rotateItems(["a", "b", "c"], -1)).toEqual(["c", "a", "b"]);
    expect(rotateItems([], 3)).toEqual([]);
    expect(rotationPosition(4, 3 * 60000, 0, 1, 10 * 60000)).toEqual({ nextIndex: 0, msLeft: 2 * 60000 });
    expect(rotationPosition(4, 60000, 5000, 2, 1000)).toEqual({ nextIndex: 2, msLeft: 60000 });
  });
});

describe("pointer drag", () => {
  it.each([
    [{ x: 3, y: 4 }, true],
    [{ x: 3, y: 3.9 }, false],
    [{ x: -5, y: 0 }, true],
    [{ x: 0, y: 0 }, false],
  ])("a move by %o passes the threshold: %s", (by, passed) => {
    expect(passedThreshold({ x: 100, y: 100 }, { x: 100 + by.x, y: 100 + by.y })).toBe(passed);
  });

  // An area from 100 to 600 with 48 px edges and 18 px at the very edge.
  it.each([
    ["in the middle", 350, 0],
    ["just inside the top edge", 147, -1],
    ["on the top border", 100, -18],
    ["above the area", 40, -18],
    ["halfway into the bottom edge", 576, 9],
    ["below the area", 700, 18],
  ])("scrolls %s by %i", (_, y, step) => {
    expect(edgeScrollStep(y, 100, 600)).toBe(step);
  });

  it("does not scroll an area too short for two edges and a middle", () => {
    expect(edgeScrollStep(101, 100, 200)).toBe(0);
  });
});

describe("a favorite's local copy", () => {
  const stock = { id: "pixabay:7", title: "Sea", kind: "Video", mediaUrl: "https://cdn.example/v/sea.mp4?x=1" } as CatalogItem;

  it("is the engine's finished download of the very URL, never a file named alike", () => {
    const url = catalogDownloadUrl(stock);
    const lookalike = [video("/home/u/Videos/sea.mp4")];
    expect(localCopyOf(stock, lookalike, [])).toBeNull();
    const entry = { id: "d1", url, label: null, kind: "Video" as const, status: "done" as const, downloaded_bytes: 1, total_bytes: 1, attempts: 1, error: null, screens: [], apply: false, path: "/cache/d1.mp4" };
    expect(localCopyOf(stock, lookalike, [{ ...entry, status: "downloading" }])).toBeNull();
    expect(localCopyOf(stock, lookalike, [{ ...entry, url: url + "&other" }])).toBeNull();
    expect(localCopyOf(stock, lookalike, [entry])).toEqual(video("/cache/d1.mp4"));
  });

  it("is the staged file of a built-in item", () => {
    const builtIn = DusklineCatalog.find((item) => item.resourceFile)!;
    const staged = `/cache/${builtIn.resourceFile!.replaceAll("/", "-")}`;
    const other = `/elsewhere/${builtIn.resourceFile!.split("/").pop()}`;
    expect(localCopyOf(builtIn, [video(other)], [])).toBeNull();
    expect(localCopyOf(builtIn, [video(other), { path: staged, kind: builtIn.kind }], [])?.path).toBe(staged);
  });
});

describe("meeting mode", () => {
  async function card(config: Record<string, unknown>, seams = {}) {
    const setup = await connected();
    const changes: unknown[] = [];
    render(
      <I18nProvider>
        <MeetingModeCard client={setup.client} state={setup.client.getSnapshot().state} config={config} updateConfig={(change) => changes.push(change)} testSeams={seams} />
      </I18nProvider>,
    );
    await act(settle);
    return { ...setup, changes };
  }

  it("switches on without a wallpaper by opening the picker, and stays on when it closes", async () => {
    const { changes } = await card({ screen_share_enabled: false, screen_share_wallpaper: null });
    fireEvent.click(screen.getByRole("switch", { name: t("settings.screenShareTitle") }));
    expect(changes).toEqual([{ screen_share_enabled: true }]);
    const dialog = screen.getByRole("dialog", { name: t("settings.screenSharePickerTitle") });
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(changes).toEqual([{ screen_share_enabled: true }]);
  });

  it("stores only a resolved example and refuses a .jpeg file; an example is active by path suffix", async () => {
    let resolvable = false;
    const resolveBundledFile = async (rel: string) => {
      if (!resolvable) throw new Error("Could not resolve bundled resource");
      return `/opt/kestara/share/kestara/${rel}`;
    };
    const { changes } = await card(
      { screen_share_enabled: false, screen_share_wallpaper: image("/elsewhere/examples/calm-2.png") },
      { resolveBundledFile, pickLocalFile: async () => "/home/u/photo.jpeg" },
    );
    fireEvent.click(screen.getByRole("button", { name: t("settings.screenShareChange") }));
    const dialog = screen.getByRole("dialog");
    const example = (key: string) => within(dialog).getByText(t(key)).closest("button")!;
    expect(example("settings.screenShareExampleCalm2").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(example("settings.screenShareExampleCalm1"));
    await act(settle);
    expect(within(dialog).getByRole("alert").textContent).toBe(t("settings.screenSharePickerError"));
    fireEvent.click(within(dialog).getByRole("button", { name: t("settings.screenSharePickFile") }));
    await act(settle);
    expect(within(dialog).getByRole("alert")).toBeTruthy();
    expect(changes).toEqual([]);
    resolvable = true;
    fireEvent.click(example("settings.screenShareExampleCalm1"));
    await act(settle);
    expect(changes).toEqual([{ screen_share_wallpaper: image("/opt/kestara/share/kestara/examples/calm-1.png") }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("ScreensView", () => {
  async function view(system: unknown[]) {
    const setup = await connected();
    setup.engine.system = { cpu_pct: 1, screens: system } as never;
    setup.engine.state.screens = ["1", "2"];
    setup.engine.state.per_screen = { "1": video("/w/one.mp4"), "2": video("/w/two.mp4") } as never;
    localStorage.setItem("kestara.imports", JSON.stringify([video("/lib/new.mp4")]));
    await act(() => setup.client.getState().then(() => {}));
    const onApplyOnline = vi.fn(async () => true);
    render(
      <I18nProvider>
        <ScreensView client={setup.client} onApplyOnline={onApplyOnline} scan={async () => []} />
      </I18nProvider>,
    );
    await act(settle);
    return setup;
  }
  const tile = (name: string) => screen.getByRole("button", { name: t("picker.selectAria", { name }) });

  it("draws tiles from the state until the system answers, then sized and named by it", async () => {
    await view([]);
    expect(tile(t("detail.screenN", { n: 2 })).style.width).toBe("100%");
    expect(tile(t("detail.screenN", { n: 2 })).style.aspectRatio).toBe("16 / 10");
  });

  it("applies to the selected screen only, sets its lock screen and polls every 4 s", async () => {
    const { engine } = await view([
      { id: "1", name: "Display 1", width_px: 1920, height_px: 1080, refresh_hz: 60 },
      { id: "2", name: "Display 2", width_px: 2560, height_px: 1440, refresh_hz: 60 },
    ]);
    const locks = record(engine, "set_lock_screen");
    expect(tile("Display 1").style.width).toBe("75%");
    expect(tile("Display 2").textContent).toContain("2560 × 1440 · 60 Hz");
    fireEvent.click(tile("Display 2"));
    const row = [...document.querySelectorAll("li")].find((li) => li.textContent?.includes("new.mp4"))!;
    fireEvent.click(within(row).getByRole("button", { name: t("screensView.applyHere") }));
    await act(settle);
    expect(engine.state.per_screen).toEqual({ "1": video("/w/one.mp4"), "2": video("/lib/new.mp4") });
    expect(screen.getByText(t("studio.saved"))).toBeTruthy();

    // The files are listed once the drop-down is opened, not before.
    const lockSelect = screen.getByRole("combobox", { name: t("screensView.lockFor", { name: "Display 2" }) }) as HTMLSelectElement;
    expect(lockSelect.options.length).toBe(1);
    fireEvent.focus(lockSelect);
    expect([...lockSelect.options].map((option) => option.value)).toContain("/w/one.mp4");
    fireEvent.change(lockSelect, { target: { value: "/w/one.mp4" } });
    await act(settle);
    expect(locks).toEqual([{ version: 1, per_screen: { "2": video("/w/one.mp4") } }]);

    const asked = () => engine.received.filter((line) => line.includes('"get_system"')).length;
    const before = asked();
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(asked()).toBe(before + 1);
  });
});

describe("LockScreenPicker", () => {
  it("fetches a favorite without applying it, blocks everything but cancel, and shows a failure", async () => {
    const { engine, client } = await connected();
    const stock = { id: "pixabay:9", title: "Lago", kind: "Video", mediaUrl: "https://cdn.example/lago.mp4", previewUrl: "https://cdn.example/lago.jpg", height: 1080 } as CatalogItem;
    const picks: unknown[] = [];
    const onClose = vi.fn();
    render(
      <I18nProvider>
        <LockScreenPicker
          client={client}
          screenName="Display 1"
          shownItem={null}
          lockEntry={null}
          candidates={[video("/home/u/lago.mp4")]}
          favorites={[stock]}
          displayTitle={(item) => item.path}
          onPick={(item) => picks.push(item)}
          onClose={onClose}
        />
      </I18nProvider>,
    );
    const dialog = screen.getByRole("dialog", { name: t("screensView.lockPickerTitle", { name: "Display 1" }) });
    fireEvent.click(within(dialog).getByText("Lago").closest("button")!);
    await act(settle);
    const job = (engine.state.downloads as unknown as DownloadEntry[])[0];
    expect([job.url, job.apply, job.screens]).toEqual([catalogDownloadUrl(stock), false, []]);
    expect(within(dialog).getByText(t("screensView.lockPickerDownloading", { title: "Lago" }))).toBeTruthy();
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(within(dialog).getByText("/home/u/lago.mp4").closest("button")!);
    expect(onClose).not.toHaveBeenCalled();
    expect(picks).toEqual([]);
    await act(async () => engine.publishDownloads([{ ...job, status: "failed" }]));
    await act(settle);
    expect(within(dialog).getByRole("alert").textContent).toBe(t("screensView.lockPickerDownloadError"));
    fireEvent.click(within(dialog).getByText("/home/u/lago.mp4").closest("button")!);
    expect(picks).toEqual([video("/home/u/lago.mp4")]);
    expect(onClose).toHaveBeenCalled();
  });
});
