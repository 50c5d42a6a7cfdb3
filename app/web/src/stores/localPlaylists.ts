import { useCallback, useEffect, useRef, useState } from "react";
import type { DaemonClient } from "../engine/client";
import type { WallpaperItem } from "../engine/types";
import { readPref, writePref } from "../shell/storage";

// The Library's own rotation playlists. At most one is active; it goes to the engine as the
// single-list rotation for every screen, and the page keeps a clock of it to show what comes next.

export const LOCAL_PLAYLISTS_KEY = "kestara.playlists";

export interface LocalPlaylist {
  id: string;
  name: string;
  items: WallpaperItem[];
  intervalMin: number;
}

interface Stored {
  playlists: LocalPlaylist[];
  activeId: string | null;
  anchoredAt: number | null;
  startIndex: number;
}

const DEFAULTS: Stored = { playlists: [], activeId: null, anchoredAt: null, startIndex: 0 };

function readStored(): Stored {
  try {
    const value: unknown = JSON.parse(readPref(LOCAL_PLAYLISTS_KEY) ?? "null");
    return value && typeof value === "object" && !Array.isArray(value) ? { ...DEFAULTS, ...(value as Partial<Stored>) } : { ...DEFAULTS };
  } catch {
    return { ...DEFAULTS };
  }
}

function writeStored(stored: Stored): void {
  writePref(LOCAL_PLAYLISTS_KEY, JSON.stringify(stored));
}

export function readLocalPlaylists(): LocalPlaylist[] {
  const list = readStored().playlists;
  return Array.isArray(list) ? list : [];
}

/** The items from `start` (wrapped) to the end, then those before it. */
export function rotateItems<T>(items: readonly T[], start: number): T[] {
  if (items.length === 0) return [];
  const n = ((start % items.length) + items.length) % items.length;
  return [...items.slice(n), ...items.slice(0, n)];
}

/** Which item comes at the next change, and in how many milliseconds. */
export function rotationPosition(count: number, intervalMs: number, anchoredAt: number, startIndex: number, now: number): { nextIndex: number; msLeft: number } {
  const elapsed = Math.max(0, now - anchoredAt);
  const steps = Math.floor(elapsed / intervalMs);
  return { nextIndex: count === 0 ? 0 : (startIndex + steps) % count, msLeft: intervalMs - (elapsed % intervalMs) };
}

export interface LocalRotationPlaylists {
  playlists: LocalPlaylist[];
  active: LocalPlaylist | null;
  nextIndex: number;
  msLeft: number;
  create(name: string, items: WallpaperItem[], intervalMin: number): LocalPlaylist;
  activate(id: string): void;
  deactivate(): void;
  forceNext(): void;
  resync(): void;
}

type RotationClient = Pick<DaemonClient, "setRotation" | "apply">;

function send(client: RotationClient, playlist: LocalPlaylist, start: number): void {
  client.setRotation({ items: rotateItems(playlist.items, start), interval_ms: playlist.intervalMin * 60000 }).catch(() => {});
}

function position(stored: Stored, active: LocalPlaylist | null, now: number) {
  if (!active || stored.anchoredAt === null) return { nextIndex: 0, msLeft: 0 };
  return rotationPosition(active.items.length, active.intervalMin * 60000, stored.anchoredAt, stored.startIndex, now);
}

export function useLocalRotationPlaylists(client: RotationClient, current: WallpaperItem | null): LocalRotationPlaylists {
  const [stored, setStored] = useState(readStored);
  const [now, setNow] = useState(Date.now);
  const latest = useRef(stored);
  latest.current = stored;
  const active = stored.playlists.find((playlist) => playlist.id === stored.activeId) ?? null;

  const save = useCallback((next: Stored) => {
    latest.current = next;
    writeStored(next);
    setStored(next);
    setNow(Date.now());
  }, []);

  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);

  // The engine moved on by itself: when it shows the item the clock takes for the current one,
  // the clock starts again from there.
  const path = current?.path;
  useEffect(() => {
    const s = latest.current;
    const playing = s.playlists.find((playlist) => playlist.id === s.activeId);
    if (!path || !playing || s.anchoredAt === null || playing.items.length === 0) return;
    const count = playing.items.length;
    const e = playing.items.findIndex((item) => item.path === path);
    const { nextIndex } = position(s, playing, Date.now());
    if (e >= 0 && e === (nextIndex - 1 + count) % count) save({ ...s, anchoredAt: Date.now(), startIndex: (e + 1) % count });
  }, [path, save]);

  const create = useCallback(
    (name: string, items: WallpaperItem[], intervalMin: number) => {
      const at = Date.now();
      const playlist: LocalPlaylist = { id: `pl-${at.toString(36)}`, name: name.trim() || "Playlist", items: [...items], intervalMin };
      save({ playlists: [...latest.current.playlists, playlist], activeId: playlist.id, anchoredAt: at, startIndex: 0 });
      send(client, playlist, 0);
      return playlist;
    },
    [client, save],
  );

  const activate = useCallback(
    (id: string) => {
      const playlist = latest.current.playlists.find((p) => p.id === id);
      if (!playlist) return;
      save({ ...latest.current, activeId: id, anchoredAt: Date.now(), startIndex: 0 });
      send(client, playlist, 0);
    },
    [client, save],
  );

  const deactivate = useCallback(() => {
    save({ ...latest.current, activeId: null, anchoredAt: null, startIndex: 0 });
    client.setRotation({ items: [], interval_ms: 60000 }).catch(() => {});
  }, [client, save]);

  const forceNext = useCallback(() => {
    const s = latest.current;
    const playing = s.playlists.find((p) => p.id === s.activeId);
    if (!playing || s.anchoredAt === null) return;
    const { nextIndex } = position(s, playing, Date.now());
    const item = playing.items[nextIndex];
    if (!item) return;
    const startIndex = (nextIndex + 1) % playing.items.length;
    save({ ...s, anchoredAt: Date.now(), startIndex });
    client.apply(item, []).catch(() => {});
    send(client, playing, startIndex);
  }, [client, save]);

  const resync = useCallback(() => {
    const s = latest.current;
    const playing = s.playlists.find((p) => p.id === s.activeId);
    if (!playing) return;
    save({ ...s, anchoredAt: Date.now() });
    send(client, playing, s.startIndex);
  }, [client, save]);

  return { playlists: stored.playlists, active, ...position(stored, active, now), create, activate, deactivate, forceNext, resync };
}
