import { useCallback, useEffect, useState } from "react";

// Favorites of catalog items, kept in the web view's local storage so they work without an
// account. Every write is followed by the "kestara:favorites" event, which the views and the
// account sync listen to.

export const FAVORITES_KEY = "kestara.favorites";
export const FAVORITES_EVENT = "kestara:favorites";

/** The part of a catalog item this store relies on; any catalog item fits it. */
export interface FavoriteItem {
  id: string;
  title?: unknown;
  mediaUrl?: unknown;
}

export type StoredFavorite<T extends FavoriteItem = FavoriteItem> = T & { savedAt?: number };
export type FavoritesMap<T extends FavoriteItem = FavoriteItem> = Record<string, StoredFavorite<T>>;

export interface FavoriteEntry<T extends FavoriteItem = FavoriteItem> {
  item: T;
  savedAt: number;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export const FavoritesStore = {
  /** The stored map; an older array of ids reads as bare {id} entries, anything else as empty. */
  read(): FavoritesMap {
    let value: unknown;
    try {
      const text = window.localStorage.getItem(FAVORITES_KEY);
      if (text === null) return {};
      value = JSON.parse(text);
    } catch {
      return {};
    }
    if (Array.isArray(value)) {
      const map: FavoritesMap = {};
      for (const id of value) if (typeof id === "string") map[id] = { id };
      return map;
    }
    return isObject(value) ? (value as FavoritesMap) : {};
  },

  write(map: FavoritesMap): void {
    try {
      window.localStorage.setItem(FAVORITES_KEY, JSON.stringify(map));
    } catch {
      // Dropped; listeners still re-read what is stored.
    }
    window.dispatchEvent(new Event(FAVORITES_EVENT));
  },

  ids(): string[] {
    return Object.keys(FavoritesStore.read());
  },
};

export function addFavorite(item: FavoriteItem, now = Date.now()): boolean {
  const map = FavoritesStore.read();
  if (Object.prototype.hasOwnProperty.call(map, item.id)) return false;
  map[item.id] = { ...item, savedAt: now };
  FavoritesStore.write(map);
  return true;
}

export function removeFavorite(id: string): void {
  const map = FavoritesStore.read();
  if (!Object.prototype.hasOwnProperty.call(map, id)) return;
  delete map[id];
  FavoritesStore.write(map);
}

/** Every stored entry, newest insertion first. */
export function favoriteEntries(map: FavoritesMap = FavoritesStore.read()): FavoriteEntry[] {
  return Object.values(map)
    .filter(isObject)
    .map((stored) => {
      const { savedAt, ...item } = stored;
      return { item: item as FavoriteItem, savedAt: typeof savedAt === "number" ? savedAt : 0 };
    })
    .reverse();
}

export interface Favorites<T extends FavoriteItem = FavoriteItem> {
  has: (id: string) => boolean;
  toggle: (item: T) => void;
  entries: FavoriteEntry<T>[];
  /** Entries whose item can be shown: bare-id entries are left out. */
  items: T[];
}

export function toggleFavorite(item: FavoriteItem): void {
  const map = FavoritesStore.read();
  if (Object.prototype.hasOwnProperty.call(map, item.id)) delete map[item.id];
  else map[item.id] = { ...item, savedAt: Date.now() };
  FavoritesStore.write(map);
}

/** The store as a view, re-read on every change; `T` is the caller's item type. */
export function useFavorites<T extends FavoriteItem = FavoriteItem>(): Favorites<T> {
  const [map, setMap] = useState(FavoritesStore.read);
  useEffect(() => {
    const reread = () => setMap(FavoritesStore.read());
    window.addEventListener(FAVORITES_EVENT, reread);
    reread();
    return () => window.removeEventListener(FAVORITES_EVENT, reread);
  }, []);
  const has = useCallback((id: string) => Object.prototype.hasOwnProperty.call(map, id), [map]);
  const entries = favoriteEntries(map) as FavoriteEntry<T>[];
  const items = entries
    .map((entry) => entry.item)
    .filter((item) => typeof item.title === "string" && typeof item.mediaUrl === "string");
  return { has, toggle: toggleFavorite, entries, items };
}

export function useFavoriteToggle<T extends FavoriteItem = FavoriteItem>(): [
  (id: string) => boolean,
  (item: T) => void,
] {
  const { has, toggle } = useFavorites<T>();
  return [has, toggle];
}
