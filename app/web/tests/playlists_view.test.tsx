import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, translator } from "../src/i18n/i18n";
import type { FakeEngine } from "../src/testing/fakeEngine";
import { classifyPlaylistError, playlistItemCount, PlaylistsView, type EnginePlaylist } from "../src/views/playlists/PlaylistsView";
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
    const created = { id: `custom-${playlists.length}`, name: (params as { name: string }).name, items: [], active: false, interval_min: 30, preset: false, rule: null };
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
  });
});
