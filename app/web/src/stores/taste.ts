// The recommendations shelf: favorites and applied items are taste signals whose weight halves
// every 30 days; they sum into a profile over tags, colours, motions and categories, and
// candidates are scored against it, with no one theme filling the shelf on the first pass.

import { CATEGORIES } from "../service/catalog";


export interface TasteItem {
  id: string;
  tags?: string[];
  colorTag?: string;
  motionTag?: string;
}

export interface TasteSignal {
  kind: "applied" | "favorite";
  item: TasteItem;
  /** Milliseconds since the epoch; 0 or less when unknown. */
  at: number;
}

export interface TasteProfile {
  tags: Map<string, number>;
  colors: Map<string, number>;
  motions: Map<string, number>;
  categories: Map<string, number>;
  seen: Set<string>;
  signalCount: number;
}

const DAY_MS = 86_400_000;
const HALF_LIFE_DAYS = 30;
const UNKNOWN_AGE_DAYS = 30;

export function signalWeight(signal: TasteSignal, now: number): number {
  const factor = signal.kind === "applied" ? 1.5 : 1;
  const days = signal.at > 0 ? Math.max(0, now - signal.at) / DAY_MS : UNKNOWN_AGE_DAYS;
  return factor * 0.5 ** (days / HALF_LIFE_DAYS);
}

function distinctTags(item: TasteItem): string[] {
  return [...new Set(Array.isArray(item.tags) ? item.tags : [])];
}

export function itemCategories(item: TasteItem): string[] {
  const tags = new Set(distinctTags(item));
  return CATEGORIES.filter((category) => tags.has(category));
}

function add(map: Map<string, number>, word: string | undefined, weight: number): void {
  if (word) map.set(word, (map.get(word) ?? 0) + weight);
}

export function buildTasteProfile(signals: TasteSignal[], now: number): TasteProfile {
  const profile: TasteProfile = {
    tags: new Map(),
    colors: new Map(),
    motions: new Map(),
    categories: new Map(),
    seen: new Set(),
    signalCount: signals.length,
  };
  for (const signal of signals) {
    const w = signalWeight(signal, now);
    profile.seen.add(signal.item.id);
    for (const tag of distinctTags(signal.item)) add(profile.tags, tag, w);
    add(profile.colors, signal.item.colorTag, w);
    add(profile.motions, signal.item.motionTag, w);
    for (const category of itemCategories(signal.item)) add(profile.categories, category, w);
  }
  return profile;
}

export function scoreItem(profile: TasteProfile, item: TasteItem): number {
  const of = (map: Map<string, number>, word: string | undefined) => (word ? map.get(word) ?? 0 : 0);
  let score = of(profile.colors, item.colorTag) + of(profile.motions, item.motionTag);
  for (const tag of distinctTags(item)) score += of(profile.tags, tag);
  for (const category of itemCategories(item)) score += of(profile.categories, category);
  return score;
}

export function dominantTheme(profile: TasteProfile, item: TasteItem): string | undefined {
  let best: string | undefined;
  let bestWeight = 0;
  for (const tag of distinctTags(item)) {
    const weight = profile.tags.get(tag) ?? 0;
    if (weight > bestWeight) {
      best = tag;
      bestWeight = weight;
    }
  }
  return best;
}

export function recommendFromHistory<T extends TasteItem>(
  profile: TasteProfile,
  candidates: T[],
  { limit = 8, maxPerTheme = 2 }: { limit?: number; maxPerTheme?: number } = {},
): T[] {
  if (profile.signalCount === 0) return [];
  const ranked = candidates
    .map((item, position) => ({ item, position, score: scoreItem(profile, item) }))
    .filter((c) => c.score > 0 && !profile.seen.has(c.item.id))
    .sort((a, b) => b.score - a.score || a.position - b.position);
  const taken: T[] = [];
  const skipped: T[] = [];
  const perTheme = new Map<string, number>();
  for (const { item } of ranked) {
    if (taken.length >= limit) break;
    const theme = dominantTheme(profile, item);
    const count = theme === undefined ? 0 : perTheme.get(theme) ?? 0;
    if (theme !== undefined && count >= maxPerTheme) {
      skipped.push(item);
      continue;
    }
    taken.push(item);
    if (theme !== undefined) perTheme.set(theme, count + 1);
  }
  for (const item of skipped) {
    if (taken.length >= limit) break;
    taken.push(item);
  }
  return taken;
}

/** The shelf's signals: every favorite, then every applied entry. */
export function tasteSignals(
  favorites: { item: TasteItem; savedAt: number }[],
  applied: { item: TasteItem; at: number }[],
): TasteSignal[] {
  return [
    ...favorites.map((f) => ({ kind: "favorite" as const, item: f.item, at: f.savedAt })),
    ...applied.map((a) => ({ kind: "applied" as const, item: a.item, at: a.at })),
  ];
}
