import type { SystemInfo, SystemScreen } from "../../engine/hooks";
import type { EngineState, PauseReason, WallpaperItem } from "../../engine/types";
import type { LocalPlaylist } from "../../stores/localPlaylists";

// What the Screens view computes from the engine's state, kept apart from its rendering.

export const pauseReasonKeys: Record<PauseReason, string> = {
  LowBattery: "screensView.reasonBattery",
  LowPowerMode: "screensView.reasonLowPower",
  FullscreenApp: "screensView.reasonFullscreen",
  ScreenLocked: "screensView.reasonLocked",
  Idle: "screensView.reasonIdle",
  Busy: "screensView.reasonBusy",
  User: "screensView.reasonUser",
};

export type FitMode = "fill" | "fit" | "stretch" | "center";
export const FIT_MODES: readonly FitMode[] = ["fill", "fit", "stretch", "center"];

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const positive = (n: number) => (Number.isFinite(n) && n > 0 ? n : 0);

/** The media's rectangle inside the screen, as fractions of the screen. */
export function fitRect(mode: FitMode, media: [number, number], screen: [number, number]): Rect {
  const [mw, mh] = media.map(positive);
  const [sw, sh] = screen.map(positive);
  if (sw === 0 || sh === 0) return { x: 0, y: 0, width: 0, height: 0 };
  if (mw === 0 || mh === 0) return { x: 0, y: 0, width: 1, height: 1 };
  const scale = mode === "fill" ? Math.max(sw / mw, sh / mh) : mode === "fit" ? Math.min(sw / mw, sh / mh) : 1;
  const [w, h] = mode === "stretch" ? [sw, sh] : [mw * scale, mh * scale];
  return { x: (sw - w) / 2 / sw, y: (sh - h) / 2 / sh, width: w / sw, height: h / sh };
}

/** The screens to show: the system's list once it answered, else the state's. */
export function screenIds(info: SystemInfo | null, state: EngineState | null): string[] {
  const listed = (info?.screens ?? []).map((screen) => screen.id).filter((id): id is string => typeof id === "string");
  return listed.length > 0 ? listed : (state?.screens ?? []);
}

export function systemScreen(info: SystemInfo | null, id: string): SystemScreen | undefined {
  return info?.screens?.find((screen) => screen.id === id);
}

export interface Rotation {
  items: WallpaperItem[];
  interval_ms: number;
  dark_variants?: (WallpaperItem | null)[];
}

export interface Rotations {
  version?: number;
  default: Rotation | null;
  per_screen: Record<string, Rotation>;
}

export function rotationsOf(state: EngineState | null): Rotations {
  const rotations = state?.rotations as Partial<Rotations> | null | undefined;
  return { default: rotations?.default ?? null, per_screen: rotations?.per_screen ?? {} };
}

/** The choice a screen's rotation shows: the Library playlist holding the same items in order,
 *  else "__custom" for a rotation no playlist matches, else "". */
export function rotationChoice(rotation: Rotation | null | undefined, playlists: readonly LocalPlaylist[]): string {
  if (!rotation) return "";
  const paths = rotation.items.map((item) => item.path);
  const match = playlists.find((p) => p.items.length === paths.length && p.items.every((item, i) => item.path === paths[i]));
  return match ? match.id : "__custom";
}

/** A typed interval in whole minutes (its leading digits), or null below 1. */
export function parseMinutes(text: string): number | null {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n >= 1 ? n : null;
}

/** The `set_rotation` request with one screen's entry set, or removed with null. */
export function rotationRequest(state: EngineState | null, screen: string, entry: Rotation | null) {
  const { default: fallback, per_screen } = rotationsOf(state);
  const next = { ...per_screen };
  if (entry) next[screen] = entry;
  else delete next[screen];
  return { version: 1, default: fallback, per_screen: next };
}

/** The dark variants with one row's choice, padded with null to the item count. */
export function withDarkVariant(variants: readonly (WallpaperItem | null)[] | undefined, count: number, index: number, choice: WallpaperItem | null): (WallpaperItem | null)[] {
  const padded = [...(variants ?? [])];
  while (padded.length < count) padded.push(null);
  padded[index] = choice;
  return padded;
}

export function lockEntries(state: EngineState | null): Record<string, WallpaperItem> {
  return (state?.lock_screen as { per_screen?: Record<string, WallpaperItem> } | undefined)?.per_screen ?? {};
}

/** The `set_lock_screen` request with one screen's entry set, or removed with null. */
export function lockRequest(state: EngineState | null, screen: string, item: WallpaperItem | null) {
  const next = { ...lockEntries(state) };
  if (item) next[screen] = item;
  else delete next[screen];
  return { version: 1, per_screen: next };
}

const PICTURE = /\.(png|jpe?g|webp|heic|bmp|tiff?)$/i;

/** A favorite path's kind for the lock screen: pictures by their extension, any other a video. */
export function favoritePathItem(path: string): WallpaperItem {
  return { path, kind: PICTURE.test(path) ? "Image" : "Video" };
}
