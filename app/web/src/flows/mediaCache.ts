import type { DaemonClient } from "../engine/client";
import type { EngineState } from "../engine/types";
import { command } from "../shell/commands";

// The storage card's view of the engine's media cache, through the desktop app (the cache is a
// local folder; nothing about it goes to the web service), and the files a clear must keep.

export interface CacheUsage {
  bytes: number;
  files: number;
}

export interface MediaCacheClient {
  stats(): Promise<CacheUsage>;
  clear(keep: string[]): Promise<CacheUsage>;
}

export const mediaCacheClient: MediaCacheClient = {
  stats: () => command("media_cache_stats", {}),
  clear: (keep) => command("media_cache_clear", { keep }),
};

/** Every wallpaper path inside a value: any object with a text `path` and a wallpaper `kind`. */
export function wallpaperPaths(value: unknown, into: Set<string> = new Set()): Set<string> {
  if (Array.isArray(value)) value.forEach((v) => wallpaperPaths(v, into));
  else if (value !== null && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if (typeof record.path === "string" && (record.kind === "Video" || record.kind === "Image")) into.add(record.path);
    Object.values(record).forEach((v) => wallpaperPaths(v, into));
  }
  return into;
}

/** What a clear keeps: the Library's own list, then every file the engine still refers to (what
 *  screens show, rotations and their dark variants, lock screens, the meeting wallpaper, every
 *  smart playlist's items) and every download not yet done. */
export async function cacheKeepList(client: DaemonClient, state: EngineState | null, libraryPaths: string[]): Promise<string[]> {
  const keep = new Set<string>(libraryPaths);
  if (state?.current?.path) keep.add(state.current.path);
  wallpaperPaths([state?.per_screen, state?.rotation, state?.rotations, state?.lock_screen, state?.config?.screen_share_wallpaper], keep);
  wallpaperPaths(await client.playlistsList().catch(() => null), keep);
  for (const download of state?.downloads ?? []) if (download.status !== "done" && download.path) keep.add(download.path);
  return [...keep];
}
