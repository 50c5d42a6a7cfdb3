import type { WallpaperItem } from "../../engine/types";
import type { CatalogItem } from "../../service/catalog";
import { DAY_WINDOWS, type TimeOfDayRule } from "./schedule";

// The pictures a playlist shows in the list: a preset's cover, an own playlist's thumbnails.

export const COVER_TILES = 4;

/** The playlist's first `n` items, each path once: its time slots' items, then the morning,
 *  afternoon and night lists, or its own items. */
export function firstDistinctItems(playlist: { items?: WallpaperItem[]; rule?: unknown }, n: number): WallpaperItem[] {
  const rule = playlist.rule as (TimeOfDayRule & { kind: string }) | null | undefined;
  const all =
    rule?.kind === "time_of_day"
      ? [...(rule.schedule ?? []).flatMap((slot) => slot.items ?? []), ...DAY_WINDOWS.flatMap((name) => rule[name] ?? [])]
      : (playlist.items ?? []);
  const seen = new Set<string>();
  const out: WallpaperItem[] = [];
  for (const item of all) {
    if (out.length === n) break;
    if (seen.has(item.path)) continue;
    seen.add(item.path);
    out.push(item);
  }
  return out;
}

export type Cover = { kind: "candidates"; items: CatalogItem[] } | { kind: "items"; items: WallpaperItem[] };

/** A preset's cover: the first four candidates it would be filled from (given only when they are
 *  ready and enough), else its first four distinct items. Never more tiles than pictures. */
export function presetCover(playlist: { items?: WallpaperItem[]; rule?: unknown }, candidates: readonly CatalogItem[] | null): Cover {
  if (candidates && candidates.length > 0) return { kind: "candidates", items: candidates.slice(0, COVER_TILES) };
  return { kind: "items", items: firstDistinctItems(playlist, COVER_TILES) };
}
