import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  addFavorite,
  FAVORITES_KEY,
  FavoritesStore,
  removeFavorite,
  useFavorites,
} from "../src/stores/favorites";
import { readAppliedHistory, recordApplied } from "../src/stores/appliedHistory";

const item = (id: string) => ({ id, title: `T ${id}`, mediaUrl: `/m/${id}.mp4` });

describe("favorites store", () => {
  it.each([
    ["missing", null, {}],
    ["old array form", '["a", 3, "b"]', { a: { id: "a" }, b: { id: "b" } }],
    ["not an object", "42", {}],
    ["not JSON", "{", {}],
    ["a map", '{"x":{"id":"x","savedAt":5}}', { x: { id: "x", savedAt: 5 } }],
  ])("reads the %s value", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(FAVORITES_KEY, stored);
    expect(FavoritesStore.read()).toEqual(expected);
  });

  it("adds once, removes only what is there, and tells listeners each write", () => {
    const heard = vi.fn();
    window.addEventListener("kestara:favorites", heard);
    expect(addFavorite(item("a"), 100)).toBe(true);
    expect(addFavorite(item("a"), 200)).toBe(false);
    removeFavorite("missing");
    expect(heard).toHaveBeenCalledTimes(1);
    expect(FavoritesStore.read()).toEqual({ a: { ...item("a"), savedAt: 100 } });
    removeFavorite("a");
    expect(FavoritesStore.read()).toEqual({});
    expect(heard).toHaveBeenCalledTimes(2);
    window.removeEventListener("kestara:favorites", heard);
  });

  it("still notifies when storage refuses the write", () => {
    const heard = vi.fn();
    window.addEventListener("kestara:favorites", heard);
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(addFavorite(item("a"))).toBe(true);
    setItem.mockRestore();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(FavoritesStore.read()).toEqual({});
    window.removeEventListener("kestara:favorites", heard);
  });

  it("useFavorites lists newest first, hides bare ids from items, and toggles", () => {
    localStorage.setItem(FAVORITES_KEY, '["bare"]');
    addFavorite(item("a"), 10);
    addFavorite(item("b"), 20);
    let view: ReturnType<typeof useFavorites> | undefined;
    function Probe() {
      view = useFavorites();
      return <span>{view.items.map((i) => i.id).join(",")}</span>;
    }
    render(<Probe />);
    expect(view!.entries.map((e) => [e.item.id, e.savedAt])).toEqual([
      ["b", 20],
      ["a", 10],
      ["bare", 0],
    ]);
    expect(screen.getByText("b,a")).toBeTruthy();
    act(() => view!.toggle(item("b")));
    expect(view!.has("b")).toBe(false);
    act(() => view!.toggle(item("c")));
    expect(view!.has("c")).toBe(true);
    expect(screen.getByText("c,a")).toBeTruthy();
  });
});

describe("applied history", () => {
  it("keeps one entry per id, newest first, at most 20", () => {
    recordApplied(item("a"), 1);
    recordApplied(item("b"), 2);
    recordApplied(item("a"), 3);
    expect(readAppliedHistory().map((e) => [e.item.id, e.at])).toEqual([
      ["a", 3],
      ["b", 2],
    ]);
    for (let i = 0; i < 20; i++) recordApplied(item(`n${i}`), 10 + i);
    const ids = readAppliedHistory().map((e) => e.item.id);
    expect(ids).toHaveLength(20);
    expect(ids[0]).toBe("n19");
    expect(ids).not.toContain("b");
    expect(ids).not.toContain("a");
  });

  it("skips invalid stored entries and notifies on every write", () => {
    localStorage.setItem(
      "kestara.appliedHistory",
      JSON.stringify([{ item: { id: "ok" }, at: 1 }, { item: { id: 5 }, at: 1 }, { item: { id: "x" } }, 7]),
    );
    expect(readAppliedHistory().map((e) => e.item.id)).toEqual(["ok"]);
    const heard = vi.fn();
    window.addEventListener("kestara:appliedHistory", heard);
    recordApplied(item("z"));
    expect(heard).toHaveBeenCalledTimes(1);
    window.removeEventListener("kestara:appliedHistory", heard);
  });
});
