import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, translator } from "../src/i18n/i18n";
import type { WallpaperItem } from "../src/engine/types";
import type { FakeEngine } from "../src/testing/fakeEngine";
import { playlistItemCount, PlaylistsView, type EnginePlaylist } from "../src/views/playlists/PlaylistsView";
import { ruleIcon } from "../src/views/playlists/SmartCards";
import { classifyPlaylistError } from "../src/views/playlists/weather";
import { connected, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});
const t = translator("es");
const item = (path: string) => ({ path, kind: "Video" as const });

/** The engine's smart store, in memory. */
function smartStore(engine: FakeEngine, playlists: EnginePlaylist[]) {
  const find = (params: unknown) => playlists.find((p) => p.id === (params as { id: string }).id);
  engine.handle("playlists_list", () => ({ result: { playlists: playlists as never } }));
  engine.handle("playlist_create", (params) => {
    const { name, items = [] } = params as unknown as { name: string; items?: WallpaperItem[] };
    const created = { id: `custom-${playlists.length}`, name, items, active: false, interval_min: 30, preset: false, rule: null };
    playlists.push(created);
    return { result: { playlist: created as never } };
  });
  engine.handle("playlist_activate", (params) => {
    const p = find(params);
    if (p?.rule?.kind === "weather") return { error: "this playlist needs the weather" };
    Object.assign(p!, { active: true });
    return { result: {} };
  });
  engine.handle("playlist_deactivate", (params) => (Object.assign(find(params)!, { active: false }), { result: {} }));
  engine.handle("playlist_update", (params) => (Object.assign(find(params)!, { items: (params as { items: unknown }).items }), { result: {} }));
  engine.handle("playlist_delete", (params) => (playlists.splice(playlists.indexOf(find(params)!), 1), { result: {} }));
  return playlists;
}

describe("PlaylistsView", () => {
  it("counts, names and classifies", () => {
    expect(playlistItemCount({ id: "a", name: "x", rule: { kind: "time_of_day", morning: [1], afternoon: [], night: [1, 2] } })).toBe(3);
    expect(playlistItemCount({ id: "a", name: "x", rule: { kind: "time_of_day", schedule: [{ items: [1] }, { items: [2, 3] }] } })).toBe(3);
    expect([classifyPlaylistError("x needs the weather"), classifyPlaylistError("no condition is known yet"), classifyPlaylistError("boom")]).toEqual([
      "weather_disabled", "weather_unavailable", "general"]);
  });

  it("creates, switches on, rotates and deletes an own playlist, and shows a preset's refusal", async () => {
    const { engine, client } = await connected();
    const store = smartStore(engine, [
      { id: "rainy", name: "playlists.rainy", preset: true, active: false, rule: { kind: "weather", condition: "rain" }, items: [] },
      { id: "custom-9", name: "Mine", preset: false, active: false, interval_min: 5, items: [item("/a.mp4"), item("/b.mp4")] },
    ]);
    render(<I18nProvider><PlaylistsView client={client} /></I18nProvider>);
    await act(settle);
    expect(screen.getByText(t("playlists.rainy"))).toBeTruthy();
    expect(document.body.textContent).not.toContain("playlists.");
    fireEvent.click(screen.getByRole("button", { name: t("playlists.newPlaylist") }));
    fireEvent.change(screen.getByPlaceholderText(t("playlists.namePlaceholder")), { target: { value: "  Noches  " } });
    fireEvent.click(screen.getByRole("button", { name: t("playlists.create") }));
    await act(settle);
    expect(store.map((p) => p.name)).toContain("Noches");
    // The new playlist opens in its detail, in editing mode.
    expect(document.querySelector("[data-view=playlist-detail]")?.textContent).toContain(t("playlists.intervalLabel"));
    fireEvent.click(screen.getByRole("button", { name: t("nav.playlists") }));
    const mine = () => document.querySelector('[data-playlist-id="custom-9"]') as HTMLElement;
    fireEvent.click(within(mine()).getByRole("switch"));
    await act(settle);
    expect(store.find((p) => p.id === "custom-9")?.active).toBe(true);
    expect(within(mine()).getByRole("switch").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(within(mine()).getByRole("button", { name: t("playlists.moreActions") }));
    fireEvent.click(within(mine()).getByRole("menuitem", { name: t("playlists.rotate") }));
    await act(settle);
    expect(store.find((p) => p.id === "custom-9")?.items).toEqual([item("/b.mp4"), item("/a.mp4")]);
    fireEvent.click(within(mine()).getByRole("button", { name: t("playlists.moreActions") }));
    fireEvent.click(within(mine()).getByRole("menuitem", { name: t("playlists.delete") }));
    fireEvent.click(within(within(mine()).getByRole("alertdialog")).getByRole("button", { name: t("playlists.delete") }));
    await act(settle);
    expect(store.some((p) => p.id === "custom-9")).toBe(false);
    const rainy = document.querySelector('[data-playlist-id="rainy"]') as HTMLElement;
    fireEvent.click(within(rainy).getByRole("switch"));
    await act(settle);
    expect(within(rainy).getByRole("alert").textContent).toBe(t("playlists.blockedWeatherDisabled"));
    // With a way to the settings, a weather refusal offers it.
    cleanup();
    const onOpenSettings = vi.fn();
    render(<I18nProvider><PlaylistsView client={client} onOpenSettings={onOpenSettings} /></I18nProvider>);
    await act(settle);
    const again = document.querySelector('[data-playlist-id="rainy"]') as HTMLElement;
    fireEvent.click(within(again).getByRole("switch"));
    await act(settle);
    fireEvent.click(within(within(again).getByRole("alert")).getByRole("button", { name: t("playlists.openSettings") }));
    expect(onOpenSettings).toHaveBeenCalled();
  });

  it("fills an empty preset from the catalog when switched on, then saves and activates it", async () => {
    const { engine, client } = await connected();
    const store = smartStore(engine, [{ id: "focus-hours", name: "playlists.focusHours", preset: true, active: false, rule: { kind: "focus_hours" }, items: [] }]);
    const stock = (n: number) => ({ id: `pixabay:${n}`, title: `s${n}`, kind: "Image", mediaUrl: `https://cdn.example/${n}.jpg`, previewUrl: "" });
    const search = vi.fn(async () => ({ items: [1, 2, 3, 4, 5, 6, 7].map(stock) as never[], error: null }));
    render(<I18nProvider><PlaylistsView client={client} catalog={search} /></I18nProvider>);
    await act(settle);
    expect(search).toHaveBeenCalledWith("fire");
    const row = document.querySelector('[data-playlist-id="focus-hours"]') as HTMLElement;
    expect(row.textContent).toContain(t("playlists.readyToDownload", { n: 6 }));
    fireEvent.click(within(row).getByRole("switch"));
    await act(settle);
    const jobs = engine.state.downloads as unknown as { id: string; apply: boolean }[];
    expect(jobs.map((j) => j.apply)).toEqual([false, false, false, false, false, false]);
    await act(async () => engine.publishDownloads(jobs.map((j, i) => ({ ...j, status: "done", path: `/c/${i}.jpg` })) as never));
    await act(settle);
    expect(store[0].items).toHaveLength(6);
    expect(store[0].active).toBe(true);
  });

  describe("a starter's fill", () => {
    const stock = (query: string, n: number) => ({ id: `pixabay:${query}${n}`, title: `s${n}`, kind: "Image", mediaUrl: `https://cdn.example/${query}/${n}.jpg`, previewUrl: "" });
    async function starterView() {
      const { engine, client } = await connected();
      const store = smartStore(engine, [{ id: "custom-9", name: "Mine", preset: false, active: false, interval_min: 5, items: [item("/a.mp4")] }]);
      const search = async (query: string) => ({ items: [1, 2, 3, 4, 5, 6].map((n) => stock(query, n)) as never[], error: null });
      const view = render(<I18nProvider><PlaylistsView client={client} catalog={search} /></I18nProvider>);
      await act(settle);
      const card = () => document.querySelector('[data-starter-id="calm"]') as HTMLElement;
      const play = async () => {
        fireEvent.click(within(card()).getByRole("button", { name: t("organize.playPlaylist") }));
        await act(settle);
      };
      const jobs = () => engine.state.downloads as unknown as { id: string; url: string; status: string }[];
      const finish = async (status: "done" | "failed") => {
        await act(async () => engine.publishDownloads(jobs().map((j, i) => ({ ...j, status, path: `/c/${i}.jpg` })) as never));
        await act(settle);
      };
      return { engine, store, view, card, play, jobs, finish };
    }

    it("goes on while a playlist's page is open and ends in the starter playlist; closing the view cancels it", async () => {
      const { store, view, card, play, jobs, finish } = await starterView();
      await play();
      expect(jobs()).toHaveLength(6);
      fireEvent.click(screen.getByRole("button", { name: "Mine" }));
      expect(document.querySelector("[data-view=playlist-detail]")).toBeTruthy();
      await act(settle);
      expect(jobs().map((j) => j.status)).toEqual(Array(6).fill("pending"));
      await finish("done");
      const calm = store.find((p) => p.name === "playlists.examples.calm");
      expect([calm?.items?.length, calm?.active]).toEqual([6, true]);
      fireEvent.click(screen.getByRole("button", { name: t("nav.playlists") }));
      expect(card().querySelector("[data-field=status]")?.textContent).toBe(t("playlists.itemCount", { n: 6 }));
      // The view itself closing is what cancels: every unfinished job, at once, and nothing is saved.
      fireEvent.click(within(document.querySelector('[data-starter-id="nature"]') as HTMLElement).getByRole("button", { name: t("organize.playPlaylist") }));
      await act(settle);
      const started = jobs().filter((j) => j.status === "pending");
      expect(started).toHaveLength(6);
      view.unmount();
      await settle();
      expect(jobs().filter((j) => started.some((s) => s.id === j.id)).map((j) => j.status)).toEqual(Array(6).fill("cancelled"));
      expect(store.some((p) => p.name === "playlists.examples.nature")).toBe(false);
    });

    it("clears the failure shown as a retry starts, not once it ends", async () => {
      const { card, play, finish } = await starterView();
      await play();
      await finish("failed");
      expect(within(card()).getByRole("alert").textContent).toBe(t("playlists.errorGeneric"));
      await play();
      expect(within(card()).queryByRole("alert")).toBeNull();
      expect(card().querySelector("[data-field=status]")?.textContent).toBe(t("organize.downloadingCount", { done: 0, total: 6 }));
      await finish("done");
      expect(card().querySelector("[data-field=status]")?.textContent).toBe(t("playlists.itemCount", { n: 6 }));
    });
  });

  it("covers an empty preset with its first four candidates", async () => {
    const { engine, client } = await connected();
    smartStore(engine, [{ id: "snow", name: "playlists.snow", preset: true, active: false, rule: { kind: "focus_hours" }, items: [] }]);
    const stock = (n: number) => ({ id: `pixabay:${n}`, title: `s${n}`, kind: "Image", mediaUrl: `https://cdn.example/${n}.jpg`, previewUrl: `https://cdn.example/${n}-p.jpg` });
    render(<I18nProvider><PlaylistsView client={client} catalog={async () => ({ items: [1, 2, 3, 4, 5].map(stock) as never[], error: null })} /></I18nProvider>);
    await act(settle);
    const cover = document.querySelector('[data-playlist-id="snow"] .pl-card__cover') as HTMLElement;
    expect(cover.dataset.cover).toBe("candidates");
    expect([...cover.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual([1, 2, 3, 4].map((n) => `https://cdn.example/${n}-p.jpg`));
  });

  it("stands in placeholders, then shows covers, weather bars and own rows with thumbnails and slot counts", async () => {
    const { engine, client } = await connected();
    const onOpenSettings = vi.fn();
    const slot = (id: string, items: ReturnType<typeof item>[] = []) => ({ id, label: id, window: { start_minutes: 0, end_minutes: 60 }, items });
    const playlists: EnginePlaylist[] = [
      { id: "rainy", name: "playlists.rainy", preset: true, rule: { kind: "weather", condition: "rain" }, items: [item("/r1.mp4"), item("/r1.mp4"), item("/r2.mp4")], blocked_reason: "weather_disabled" },
      { id: "time-of-day", name: "playlists.timeOfDay", preset: true, rule: { kind: "time_of_day", morning: [item("/m.mp4")], afternoon: [item("/a.mp4")], night: [item("/n.mp4"), item("/x.mp4"), item("/y.mp4")] } },
      { id: "custom-1", name: "Tres", items: [item("/1.mp4"), item("/2.mp4"), item("/3.mp4")], interval_min: 10 },
      { id: "custom-2", name: "Rutina", rule: { kind: "time_of_day", schedule: [slot("s1"), slot("s2"), slot("s3")] }, interval_min: 30 },
    ];
    let weather: Record<string, unknown> = { enabled: false, condition: null, location: null };
    engine.handle("playlists_list", () => ({ result: { playlists: playlists as never, weather: weather as never } }));
    engine.handle("playlist_activate", () => ({ result: {} }));
    render(<I18nProvider><PlaylistsView client={client} onOpenSettings={onOpenSettings} /></I18nProvider>);
    const loading = screen.getByLabelText(t("playlists.loading"));
    expect([loading.querySelectorAll(".pl-card").length, loading.querySelectorAll(".playlist-row").length]).toEqual([5, 2]);
    await act(settle);
    const card = (id: string) => document.querySelector(`[data-playlist-id="${id}"]`) as HTMLElement;
    const tiles = (id: string) => [...card(id).querySelectorAll(".pl-card__cover video")].map((v) => v.getAttribute("src")?.replace(/^.*\//, ""));
    expect(tiles("rainy")).toEqual(["r1.mp4#t=1", "r2.mp4#t=1"]);
    expect(tiles("time-of-day")).toHaveLength(4);
    expect(card("custom-1").querySelectorAll("[data-field=thumbs] video")).toHaveLength(2);
    expect(card("custom-1").textContent).not.toContain(t("playlists.scheduleSlotsCount", { n: 0 }));
    expect(card("custom-2").querySelector("[data-field=slots]")?.textContent).toBe(t("playlists.scheduleSlotsCount", { n: 3 }));
    expect(card("custom-2").querySelector("[data-field=thumbs] svg")).toBeTruthy();
    const bar = () => card("rainy").querySelector("[data-field=blocked]") as HTMLElement;
    expect(bar().textContent).toContain(t("playlists.blockedWeatherDisabled"));
    fireEvent.click(within(bar()).getByRole("button", { name: t("playlists.openSettings") }));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
    const reload = async (next: Record<string, unknown>) => {
      weather = next;
      fireEvent.click(within(card("custom-1")).getByRole("switch"));
      await act(settle);
    };
    playlists[0].blocked_reason = "weather_unavailable";
    await reload({ enabled: true, condition: null, location: null });
    expect(bar().textContent).toContain(t("settings.weatherStatusNeedsLocation"));
    await reload({ enabled: true, condition: null, location: { latitude: 40.4, longitude_east: -3.7 } });
    expect(bar().textContent).toContain(t("playlists.blockedWeatherUnavailable"));
    expect(ruleIcon(playlists[0])).toBe("cloud-rain");
  });

  it("closes an own row's menu on a press outside or Escape, and disables rotate while a command runs", async () => {
    const { engine, client } = await connected();
    smartStore(engine, [
      { id: "custom-1", name: "Uno", items: [item("/1.mp4"), item("/2.mp4")], active: false, interval_min: 10 },
      { id: "custom-2", name: "Dos", items: [], active: false, interval_min: 10 },
    ]);
    render(<I18nProvider><PlaylistsView client={client} /></I18nProvider>);
    await act(settle);
    const row = (id: string) => document.querySelector(`[data-playlist-id="${id}"]`) as HTMLElement;
    const more = within(row("custom-1")).getByRole("button", { name: t("playlists.moreActions") });
    fireEvent.click(more);
    fireEvent.pointerDown(within(row("custom-1")).getByRole("menu"));
    expect(screen.queryByRole("menu")).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(more);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(more);
    const rotate = () => screen.getByRole("menuitem", { name: t("playlists.rotate") }) as HTMLButtonElement;
    expect(rotate().disabled).toBe(false);
    fireEvent.click(within(row("custom-2")).getByRole("switch"));
    expect(rotate().disabled).toBe(true);
    await act(settle);
    expect(rotate().disabled).toBe(false);
  });
});
