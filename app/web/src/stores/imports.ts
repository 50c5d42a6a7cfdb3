import type { WallpaperItem } from "../engine/types";
import { command } from "../shell/commands";
import { readPref, writePref } from "../shell/storage";
import { mediaKindFromName } from "./watchFolder";

// The files the user imported into the Library, in import order, one entry per path.

export const IMPORTS_KEY = "kestara.imports";

function isItem(value: unknown): value is WallpaperItem {
  const item = value as WallpaperItem | null;
  return typeof item?.path === "string" && (item.kind === "Video" || item.kind === "Image");
}

export function readImports(): WallpaperItem[] {
  try {
    const value: unknown = JSON.parse(readPref(IMPORTS_KEY) ?? "[]");
    return Array.isArray(value) ? value.filter(isItem) : [];
  } catch {
    return [];
  }
}

/** The list with the new items whose path it does not hold yet, stored. */
export function addImports(items: WallpaperItem[]): WallpaperItem[] {
  const list = readImports();
  for (const item of items) if (!list.some((known) => known.path === item.path)) list.push(item);
  writePref(IMPORTS_KEY, JSON.stringify(list));
  return list;
}

export interface ImportNote {
  name: string;
  error: string;
}

export type CopyStep = (path: string) => Promise<string>;

const copyToLibrary: CopyStep = (src) => command("import_to_library", { src });

/** Copies each wallpaper path into the library; a failed copy keeps the file where it is. */
export async function importFiles(paths: string[], copy: CopyStep = copyToLibrary): Promise<{ items: WallpaperItem[]; degraded: ImportNote[] }> {
  const items: WallpaperItem[] = [];
  const degraded: ImportNote[] = [];
  for (const path of paths) {
    const kind = mediaKindFromName(path);
    if (!kind) continue;
    try {
      items.push({ path: await copy(path), kind });
    } catch (failure) {
      items.push({ path, kind });
      const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
      degraded.push({ name, error: failure instanceof Error ? failure.message : String(failure) });
    }
  }
  return { items, degraded };
}

/** The files the user picks in the app's dialog. */
export async function pickWallpaperFiles(): Promise<string[]> {
  const answer = await command("plugin:dialog|open", {
    options: { multiple: true, filters: [{ name: "Wallpapers", extensions: ["mp4", "mov", "webm", "jpg", "png", "webp", "heic"] }] },
  });
  return answer === null ? [] : Array.isArray(answer) ? answer : [answer];
}

/** Decimal sizes: "1.5 GB", "12 MB", "0 MB", "1 KB". */
export function formatBytes(n: number): string {
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)} GB`;
  if (n >= 1e6 || n === 0) return `${Math.round(n / 1e6)} MB`;
  return `${Math.max(1, Math.round(n / 1e3))} KB`;
}

/** "m:ss" of a time in milliseconds, whole seconds first. */
export function formatClock(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
