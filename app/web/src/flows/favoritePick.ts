import { useCallback, useEffect, useRef, useState } from "react";
import { DusklineCatalog, dusklineResourcePath, isDuskline, stageDuskline, type Stager } from "../catalog/builtIn";
import { localizedTitle } from "../catalog/presentation";
import type { DaemonClient } from "../engine/client";
import type { DownloadEntry, WallpaperItem } from "../engine/types";
import { catalogDownloadUrl, type CatalogItem } from "../service/catalog";
import { fileBaseName } from "../shell/files";

// Picking a wallpaper for one purpose (the lock screen, meetings) from the catalog: the local
// copy when there is one, else the built-in file staged or the item downloaded by the engine
// without applying it. A copy is only ever matched by what produced it (the staged built-in file
// or the engine download of the very URL), never by a file name that happens to be alike.

/** The file a built-in item is staged to. */
export function stagedFileName(item: CatalogItem): string | undefined {
  return dusklineResourcePath(item)?.replaceAll("/", "-");
}

/** A local file's title: the built-in item's title when the file is its staged copy, else the
 *  file name. */
export function localFileTitle(item: Pick<WallpaperItem, "path">, lang: string): string {
  const name = fileBaseName(item.path);
  const builtIn = DusklineCatalog.find((entry) => stagedFileName(entry) === name);
  return builtIn ? localizedTitle(builtIn, lang) : name;
}

/** The local copy of a catalog item, or null. */
export function localCopyOf(item: CatalogItem, candidates: readonly WallpaperItem[], downloads: readonly DownloadEntry[], url = catalogDownloadUrl(item)): WallpaperItem | null {
  if (isDuskline(item)) {
    const staged = stagedFileName(item);
    return (staged && candidates.find((candidate) => fileBaseName(candidate.path) === staged)) || null;
  }
  const download = downloads.find((entry) => entry.url === url && entry.status === "done" && entry.path !== "");
  return download ? { path: download.path, kind: download.kind } : null;
}

export interface FavoritePick {
  busy: boolean;
  /** Whether a download is being waited for (only cancel works then). */
  waiting: boolean;
  title: string;
  error: boolean;
  /** Runs one preparation at a time; a thrown error shows the error line. */
  prepare(title: string, task: () => Promise<WallpaperItem | null>): void;
  pickFavorite(item: CatalogItem, candidates: readonly WallpaperItem[]): void;
  cancel(): void;
  clearError(): void;
}

/** The pickers' shared preparation: one at a time, waiting for the engine's download by id. */
export function useFavoritePick(
  client: Pick<DaemonClient, "applyUrl" | "downloadCancel">,
  downloads: readonly DownloadEntry[],
  lang: string,
  onPicked: (item: WallpaperItem) => void,
  stager?: Stager,
): FavoritePick {
  const [waitId, setWaitId] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const [preparing, setPreparing] = useState(false);
  const [error, setError] = useState(false);
  const running = useRef(false);
  const picked = useRef(onPicked);
  picked.current = onPicked;
  const busy = preparing || waitId !== null;

  useEffect(() => {
    if (waitId === null) return;
    const entry = downloads.find((download) => download.id === waitId);
    if (!entry) return;
    if (entry.status === "done") {
      setWaitId(null);
      picked.current({ path: entry.path, kind: entry.kind });
    } else if (entry.status === "failed" || entry.status === "cancelled") {
      setWaitId(null);
      if (entry.status === "failed") setError(true);
    }
  }, [downloads, waitId]);

  const prepare = useCallback(
    (text: string, task: () => Promise<WallpaperItem | null>) => {
      if (running.current || waitId !== null) return;
      running.current = true;
      setError(false);
      setPreparing(true);
      setTitle(text);
      task()
        .then((item) => item && picked.current(item))
        .catch(() => {
          setError(true);
          setTitle("");
        })
        .finally(() => {
          running.current = false;
          setPreparing(false);
        });
    },
    [waitId],
  );

  const pickFavorite = useCallback(
    (item: CatalogItem, candidates: readonly WallpaperItem[]) => {
      if (running.current || waitId !== null) return;
      const url = catalogDownloadUrl(item);
      const copy = localCopyOf(item, candidates, downloads, url);
      if (copy) return picked.current(copy);
      const name = localizedTitle(item, lang);
      prepare(name, async () => {
        if (isDuskline(item)) return { path: await stageDuskline(item, stager), kind: item.kind };
        const reply = (await client.applyUrl(url, item.kind, [], name, false)) as { id?: unknown };
        if (typeof reply?.id !== "string") throw new Error("apply_url answered no job");
        setWaitId(reply.id);
        return null;
      });
    },
    [client, downloads, lang, prepare, stager, waitId],
  );

  const cancel = useCallback(() => {
    if (waitId === null) return;
    client.downloadCancel(waitId).catch(() => {
      setWaitId(null);
      setError(true);
    });
  }, [client, waitId]);

  return { busy, waiting: waitId !== null, title, error, prepare, pickFavorite, cancel, clearError: () => setError(false) };
}
