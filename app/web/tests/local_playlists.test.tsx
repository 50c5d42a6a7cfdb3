import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { WallpaperItem } from "../src/engine/types";
import { I18nProvider, translator } from "../src/i18n/i18n";
import { LOCAL_PLAYLISTS_KEY, readLocalPlaylists, useLocalRotationPlaylists } from "../src/stores/localPlaylists";
import { LibraryView } from "../src/views/library/LibraryView";
import { connected, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  localStorage.clear();
});
const t = translator("es");
const video = (path: string): WallpaperItem => ({ path, kind: "Video" });
const [a, b, c] = [video("/v/a.mp4"), video("/v/b.mp4"), video("/v/c.mp4")];

function fakeClient() {
  return { setRotation: vi.fn(async (_: unknown) => ({})), apply: vi.fn(async (_item: WallpaperItem, _screens: string[]) => ({ applied: true })) };
}

describe("the Library's rotation playlists", () => {
  it("creates and activates, names blanks, counts down and deactivates with an empty rotation", () => {
    const client = fakeClient();
    const { result } = renderHook(() => useLocalRotationPlaylists(client as never, null));
    act(() => void result.current.create("   ", [a, b, c], 5));
    expect(result.current.active?.name).toBe("Playlist");
    expect(result.current.active?.id).toBe(`pl-${(1_000_000).toString(36)}`);
    expect(client.setRotation).toHaveBeenLastCalledWith({ items: [a, b, c], interval_ms: 300000 });
    act(() => void vi.advanceTimersByTime(11 * 60000 + 1000));
    expect([result.current.nextIndex, result.current.msLeft]).toEqual([2, 4 * 60000 - 1000]);
    act(() => result.current.deactivate());
    expect(result.current.active).toBeNull();
    expect(client.setRotation).toHaveBeenLastCalledWith({ items: [], interval_ms: 60000 });
    expect(readLocalPlaylists()).toHaveLength(1);
  });

  it("follows the engine only when it shows the item the clock expects", () => {
    const client = fakeClient();
    const { result, rerender } = renderHook(({ current }) => useLocalRotationPlaylists(client as never, current), { initialProps: { current: null as WallpaperItem | null } });
    act(() => void result.current.create("x", [a, b, c], 1));
    // One change later the clock takes `a` for the current item and `b` for the next.
    act(() => void vi.advanceTimersByTime(70_000));
    const clock = () => JSON.parse(localStorage.getItem(LOCAL_PLAYLISTS_KEY)!);
    rerender({ current: video("/elsewhere.mp4") });
    rerender({ current: c });
    expect([clock().startIndex, clock().anchoredAt]).toEqual([0, 1_000_000]);
    rerender({ current: a });
    expect([clock().startIndex, clock().anchoredAt]).toEqual([1, 1_070_000]);
  });

  it("forces the next item of a one-item playlist by re-applying it", () => {
    const client = fakeClient();
    const { result } = renderHook(() => useLocalRotationPlaylists(client as never, null));
    act(() => void result.current.create("uno", [a], 1));
    act(() => result.current.forceNext());
    expect(client.apply).toHaveBeenCalledWith(a, []);
    expect(JSON.parse(localStorage.getItem(LOCAL_PLAYLISTS_KEY)!).startIndex).toBe(0);
  });

  it("makes a selection, ticked in reverse, into the engine's rotation in tick order", async () => {
    const { engine, client } = await connected();
    const sent: unknown[] = [];
    engine.handle("set_rotation", (params) => (sent.push(params), { result: {} }));
    localStorage.setItem("kestara.watchFolder", "/v");
    render(
      <I18nProvider>
        <LibraryView client={client} scan={async () => [a, b]} cache={null} />
      </I18nProvider>,
    );
    await act(settle);
    fireEvent.click(screen.getByRole("checkbox", { name: t("library.select", { name: "b.mp4" }) }));
    fireEvent.click(screen.getByRole("checkbox", { name: t("library.select", { name: "a.mp4" }) }));
    const bar = screen.getByRole("status");
    fireEvent.click(within(bar).getByRole("button", { name: t("library.createPlaylist") }));
    fireEvent.change(screen.getByPlaceholderText(t("library.namePlaceholder")), { target: { value: "Tarde" } });
    fireEvent.change(screen.getByRole("combobox", { name: t("playlist.interval") }), { target: { value: "5" } });
    fireEvent.click(screen.getByRole("button", { name: t("playlist.save") }));
    await act(settle);
    expect(sent).toEqual([{ items: [b, a], interval_ms: 300000 }]);
    expect(screen.getByText(t("library.every", { n: 5 }), { exact: false })).toBeTruthy();
    expect(screen.getByRole("switch", { name: "Tarde" }).getAttribute("aria-checked")).toBe("true");
    expect(document.querySelector("[data-field=next-in]")?.textContent).toBe(t("library.nextIn", { t: "5:00" }));
    expect(screen.queryByRole("checkbox", { checked: true })).toBeNull();
  });
});
