import { useCallback, useEffect, useRef, useState } from "react";
import type { MediaKind, WallpaperItem } from "../engine/types";
import { command } from "../shell/commands";
import { readPref, writePref } from "../shell/storage";

// One watched folder of wallpapers, listed with its subfolders on request and when the window
// gains focus. The walk goes as deep as the tree does but never follows a link into a folder, so
// a link loop cannot hold it; it gives the page a turn every so many entries, so a folder of tens
// of thousands of files does not freeze it.

export const WATCH_FOLDER_KEY = "kestara.watchFolder";
export const FOCUS_RESCAN_MS = 500;
/** Entries read between two turns given back to the event loop. */
export const ENTRIES_PER_TURN = 1_000;

const VIDEO = new Set(["mp4", "mov", "webm"]);
const IMAGE = new Set(["jpg", "png", "webp", "heic"]);

export function mediaKindFromName(name: string): MediaKind | undefined {
  const base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  if (base.startsWith(".")) return undefined;
  const dot = base.lastIndexOf(".");
  if (dot < 0) return undefined;
  const ext = base.slice(dot + 1).toLowerCase();
  return VIDEO.has(ext) ? "Video" : IMAGE.has(ext) ? "Image" : undefined;
}

export interface ListedEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink?: boolean;
}

export type Lister = (path: string) => Promise<ListedEntry[]>;

const listDir: Lister = async (path) => (await command("plugin:fs|read_dir", { path })) as unknown as ListedEntry[];

/** A turn of the event loop: timers, input and drawing run before the walk goes on. */
const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Every wallpaper under `folder`, sorted by path without regard to case; rejects with the
 *  signal's reason once it is aborted. */
export async function scanFolder(folder: string, list: Lister = listDir, signal?: AbortSignal): Promise<WallpaperItem[]> {
  const found: WallpaperItem[] = [];
  let sinceTurn = 0;
  const visit = async (dir: string): Promise<void> => {
    if (sinceTurn >= ENTRIES_PER_TURN) {
      sinceTurn = 0;
      await nextTurn();
    }
    signal?.throwIfAborted();
    const entries = await list(dir);
    sinceTurn += entries.length;
    for (const entry of entries) {
      const path = `${dir}/${entry.name}`;
      if (entry.isFile) {
        const kind = mediaKindFromName(entry.name);
        if (kind) found.push({ path, kind });
      } else if (entry.isDirectory && !entry.isSymlink) {
        await visit(path);
      }
    }
  };
  await visit(folder.replace(/\/+$/, ""));
  // Each path is lower-cased once, not at every comparison.
  const keyed = found.map((item) => ({ key: item.path.toLowerCase(), item }));
  keyed.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  return keyed.map(({ item }) => item);
}

/** A walk of a watched folder that stops when `signal` is aborted. */
export type Scanner = (folder: string, signal: AbortSignal) => Promise<WallpaperItem[]>;
export const walkFolder: Scanner = (folder, signal) => scanFolder(folder, listDir, signal);

/** The folder the user picks, or nothing. */
export async function pickFolder(): Promise<string | undefined> {
  const answer = await command("plugin:dialog|open", { options: { directory: true, multiple: false } });
  return typeof answer === "string" ? answer : undefined;
}

export interface WatchFolder {
  folder: string | undefined;
  items: WallpaperItem[];
  scanning: boolean;
  error: boolean;
  pick(): void;
  refresh(): void;
}

/** The watched folder and its files. One walk at a time: a new folder or a refresh stops the
 *  running walk and only the newest walk's answer counts; a focus while a walk runs starts none;
 *  unmounting stops the walk. The files shown are always the current folder's. */
export function useWatchFolder(scanner: Scanner = walkFolder): WatchFolder {
  const [folder, setFolder] = useState<string | undefined>(() => readPref(WATCH_FOLDER_KEY) || undefined);
  const [listing, setListing] = useState<{ folder: string; items: WallpaperItem[] } | null>(null);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState(false);
  const walk = useRef<AbortController | null>(null);

  const scan = useCallback(
    (path: string, unlessWalking = false) => {
      if (unlessWalking && walk.current) return;
      walk.current?.abort();
      const mine = new AbortController();
      walk.current = mine;
      setScanning(true);
      setError(false);
      scanner(path, mine.signal)
        .then(
          (items) => walk.current === mine && setListing({ folder: path, items }),
          () => {
            if (walk.current !== mine) return;
            setListing({ folder: path, items: [] });
            setError(true);
          },
        )
        .finally(() => {
          if (walk.current !== mine) return;
          walk.current = null;
          setScanning(false);
        });
    },
    [scanner],
  );

  useEffect(() => {
    if (!folder) return;
    scan(folder);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onFocus = () => {
      clearTimeout(timer);
      timer = setTimeout(() => scan(folder, true), FOCUS_RESCAN_MS);
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      clearTimeout(timer);
      walk.current?.abort();
      walk.current = null;
    };
  }, [folder, scan]);

  const pick = useCallback(() => {
    pickFolder().then(
      (path) => {
        if (!path) return;
        writePref(WATCH_FOLDER_KEY, path);
        setFolder(path);
      },
      () => {},
    );
  }, []);
  const refresh = useCallback(() => folder && scan(folder), [folder, scan]);
  const items = listing && listing.folder === folder ? listing.items : NO_ITEMS;
  return { folder, items, scanning, error, pick, refresh };
}

const NO_ITEMS: WallpaperItem[] = [];
