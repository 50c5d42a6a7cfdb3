import type { DaemonClient } from "../../engine/client";
import type { EngineState, WallpaperItem } from "../../engine/types";
import type { ScreenRecord } from "../../service/catalog";

// The screens an item can be applied to, with what each shows now.

export interface ScreenChoice {
  id: string;
  name: string;
  width_px?: number;
  height_px?: number;
  refresh_hz?: number;
  currentWallpaper?: WallpaperItem;
}

const BUILT_IN_WORDS = ["built-in", "macbook", "integrada", "intégré", "integriert", "integrato", "内蔵", "내장", "内置", "встроен"];

export function isBuiltInDisplay(name: string): boolean {
  const lower = name.toLowerCase();
  return BUILT_IN_WORDS.some((word) => lower.includes(word)) || lower.startsWith("internal") || lower.startsWith("edp");
}

/** "2560 × 1440 · 60 Hz", or nothing without a size. */
export function screenMeta(screen: ScreenRecord | undefined): string | undefined {
  if (!screen || !((screen.width_px ?? 0) > 0) || !((screen.height_px ?? 0) > 0)) return undefined;
  const size = `${screen.width_px} × ${screen.height_px}`;
  return (screen.refresh_hz ?? 0) > 0 ? `${size} · ${screen.refresh_hz} Hz` : size;
}

export function systemScreens(answer: unknown): ScreenRecord[] {
  const screens = (answer as { screens?: unknown } | null)?.screens;
  return Array.isArray(screens) ? (screens as ScreenRecord[]).filter((s) => typeof s?.id === "string") : [];
}

export function screenChoices(system: ScreenRecord[], state: EngineState | null, label: (index: number) => string): ScreenChoice[] {
  const perScreen = state?.per_screen ?? {};
  if (system.length > 0)
    return system.map((s) => ({ ...s, name: s.name || s.id, currentWallpaper: perScreen[s.id] }));
  return (state?.screens ?? []).map((id, index) => ({ id, name: label(index), currentWallpaper: perScreen[id] }));
}

export function withCurrentWallpapers(records: ScreenChoice[], perScreen: Record<string, WallpaperItem> | undefined): ScreenChoice[] {
  if (!perScreen) return records;
  return records.map((r) => ({ ...r, currentWallpaper: perScreen[r.id] }));
}

export async function loadScreenChoices(
  client: DaemonClient,
  state: EngineState | null,
  label: (index: number) => string,
): Promise<ScreenChoice[]> {
  const [system, fresh] = await Promise.all([
    client.getSystem().catch(() => null),
    client.getState().catch(() => null),
  ]);
  return screenChoices(systemScreens(system), fresh ?? client.getSnapshot().state ?? state, label);
}
