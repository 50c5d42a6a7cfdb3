import type { MediaKind } from "../engine/types";
import { builtInAssetUrl, builtInFileUrl, webServiceBase } from "./base";

// The catalog requests of the product's web service, the records they answer, the link forms
// under which catalog media plays in the page or is downloaded by the engine, and the choice of a
// rendition for a screen.

export interface Rendition {
  url: string;
  width: number;
  height: number;
}

export interface CatalogItem {
  id: string;
  title: string;
  titles?: Record<string, string>;
  kind: MediaKind;
  width: number;
  height: number;
  duration?: number;
  previewUrl: string;
  previewJpg?: string;
  previewClip?: string;
  mediaUrl: string;
  renditions?: Rendition[];
  resourceFile?: string;
  collectionId?: string;
  attribution?: string;
  colorHex?: string;
  colorTag?: string;
  motionTag?: string;
  downloads?: number;
  likes?: number;
  sizeBytes?: number;
  tags?: string[];
}

export interface CatalogCollection {
  id: string;
  titles: Record<string, string>;
  cover?: CatalogItem;
  itemCount: number;
}

export interface CatalogSection {
  id: string;
  active: boolean;
  target: string;
  layout: string;
  title?: string;
  titles?: Record<string, string>;
  badge?: string;
  subtitle?: string;
  items: CatalogItem[];
}

export interface ScreenShape {
  widthPx: number;
  heightPx: number;
}

export const CATEGORIES = ["nature", "backgrounds", "science", "places", "travel", "animals", "buildings", "music"] as const;
export const COLORS = {
  blue: "#3f8ae0",
  green: "#35b45f",
  red: "#e04b44",
  orange: "#ef8a2c",
  purple: "#9a5fe0",
  pink: "#e05fa4",
  black: "#20242b",
  white: "#f4f5f7",
  gray: "#8f97a3",
  yellow: "#e6c02f",
} as const;
export const COLOR_NAMES = Object.keys(COLORS) as (keyof typeof COLORS)[];
export const MOTIONS = ["static", "slow", "medium", "dynamic"] as const;

/** The swatch of a colour name; empty for an unknown one. */
export function colorSwatch(color: string): string {
  return Object.hasOwn(COLORS, color) ? COLORS[color as keyof typeof COLORS] : "";
}

export interface CatalogQuery {
  q?: string;
  feed?: string;
  category?: string;
  color?: string;
  motion?: string;
  kind?: string;
  limit?: number;
}

/** `growing`: the service's catalog is still growing (see ./growing). */
export interface ItemsAnswer {
  items: CatalogItem[];
  degraded: boolean;
  growing?: boolean;
}

export type QueryFn = (params: CatalogQuery) => Promise<ItemsAnswer>;
export type CollectionsFn = () => Promise<{ collections: CatalogCollection[]; growing?: boolean }>;
export type CollectionItemsFn = (id: string) => Promise<ItemsAnswer>;
export type SectionsFn = (target?: string) => Promise<{ sections: CatalogSection[]; growing?: boolean }>;
export type FetchItemFn = (id: string) => Promise<{ item?: CatalogItem | null }>;

async function getJson<T>(base: string, path: string, params: [string, string][], failure: string): Promise<T> {
  const url = new URL(path, base);
  for (const [name, value] of params) url.searchParams.append(name, value);
  const response = await fetch(url.toString());
  if (response.status < 200 || response.status > 299) throw new Error(`${failure} responded ${response.status}`);
  return (await response.json()) as T;
}

/** The query parameters in the service's order; empty values and the trending feed are left out. */
export function catalogParams(params: CatalogQuery): [string, string][] {
  const out: [string, string][] = [];
  const add = (name: string, value: string | undefined) => {
    if (value) out.push([name, value]);
  };
  add("q", params.q);
  add("feed", params.feed === "trending" ? undefined : params.feed);
  add("category", params.category);
  add("color", params.color);
  add("motion", params.motion);
  add("kind", params.kind?.toLowerCase());
  if (params.limit !== undefined) out.push(["limit", String(params.limit)]);
  return out;
}

export const queryCatalog =
  (base = webServiceBase): QueryFn =>
  (params) =>
    getJson(base, "/v1/catalog", catalogParams(params), "catalog backend");

export const fetchCatalogItem =
  (base = webServiceBase): FetchItemFn =>
  (id) =>
    getJson(base, "/v1/catalog/item", [["id", id]], "catalog backend");

export const listCollections =
  (base = webServiceBase): CollectionsFn =>
  () =>
    getJson(base, "/v1/collections", [], "collections backend");

export const listCollectionItems =
  (base = webServiceBase): CollectionItemsFn =>
  (id) =>
    getJson(base, "/v1/collections/items", [["id", id]], "collections backend");

export const listSections =
  (base = webServiceBase): SectionsFn =>
  (target = "app") =>
    getJson(base, "/v1/sections", [["target", target]], "sections backend");

/** The item of an id, or nothing whatever goes wrong. */
export async function fetchItemOrNull(fetchItem: FetchItemFn, id: string): Promise<CatalogItem | null> {
  try {
    return (await fetchItem(id)).item ?? null;
  } catch {
    return null;
  }
}

export interface SearchResult extends ItemsAnswer {
  loading: false;
  error: string | null;
}

/** A text search that never fails: a failure becomes an empty answer with its message. */
export class CatalogSearch {
  constructor(private readonly run: (text: string) => Promise<ItemsAnswer>) {}

  search = async (text: string): Promise<SearchResult> => {
    try {
      const answer = await this.run(text);
      return { items: answer.items, degraded: answer.degraded, loading: false, error: null };
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
      return { items: [], degraded: false, loading: false, error: message || "catalog unavailable" };
    }
  };
}

// ---- Link forms ----

/** The address the engine downloads: the service's media file for a source URL or a loop id. */
export function mediaDlUrl(source: { src: string } | { loop: string }, base = webServiceBase): string {
  const url = new URL("/v1/media/dl", base);
  if ("src" in source) url.searchParams.set("src", source.src);
  else url.searchParams.set("loop", source.loop);
  return url.toString();
}

/** A media path as an absolute URL: paths are the service's own. */
function absolute(path: string, base: string): string {
  return new URL(path, base).toString();
}

export interface DownloadOptions {
  srcUrl?: string;
  softLoop?: boolean;
}

/** The link the engine downloads an item from, for a screen shape (`null`: the full media). */
export function catalogDownloadUrl(
  item: CatalogItem,
  base = webServiceBase,
  screen: ScreenShape | null | undefined = windowScreenShape(),
  options: DownloadOptions = {},
): string {
  if (options.srcUrl) return mediaDlUrl({ src: options.srcUrl }, base);
  if (options.softLoop && item.kind === "Video") return mediaDlUrl({ loop: item.id }, base);
  const picked = screen === null ? item.mediaUrl : pickRendition(item, screen ?? undefined);
  return mediaDlUrl({ src: absolute(picked, base) }, base);
}

function builtInPath(path: string): string | null {
  if (path.startsWith("/duskline/")) return path;
  if (path.startsWith("/images/")) return "/duskline/" + path.slice("/images/".length);
  return null;
}

/** Where the page plays a catalog media path. */
export function mediaUrlFor(path: string, base = webServiceBase): string {
  const builtIn = builtInPath(path);
  if (builtIn) return builtInFileUrl(builtIn);
  if (path.startsWith("/v1/assets/custom/")) return new URL(path, base).toString();
  const url = new URL("/v1/media", base);
  url.searchParams.set("src", path);
  return url.toString();
}

export function previewClipUrl(item: CatalogItem, base = webServiceBase): string | undefined {
  const clip =
    item.previewClip ||
    (item.kind === "Video" && (item.mediaUrl.startsWith("/v1/assets/custom/") || item.mediaUrl.startsWith("/images/"))
      ? item.mediaUrl
      : undefined);
  if (!clip) return undefined;
  const builtIn = builtInPath(clip);
  return builtIn ? builtInAssetUrl(builtIn) : new URL(clip, base).toString();
}

export function previewImageUrl(item: CatalogItem, base = webServiceBase): string {
  const builtIn = builtInPath(item.previewUrl);
  if (builtIn) return builtInAssetUrl(builtIn);
  if (item.previewUrl.startsWith("/v1/assets/custom/")) return new URL(item.previewUrl, base).toString();
  if (item.previewJpg) return new URL(item.previewJpg, base).toString();
  return item.previewUrl;
}

export function previewFallbackUrl(id: string, base = webServiceBase): string {
  return `${base}/v1/media/preview?id=${encodeURIComponent(id)}&kind=jpg`;
}

// ---- Renditions and screens ----

/** The smallest rendition covering the target, else the largest; `mediaUrl` without a target. */
export function pickRendition(item: CatalogItem, target?: ScreenShape | number): string {
  const shape = typeof target === "number" ? { widthPx: 0, heightPx: target } : (target ?? { widthPx: 0, heightPx: 0 });
  const renditions = item.renditions ?? [];
  if (renditions.length === 0 || !(shape.heightPx > 0)) return item.mediaUrl;
  const area = (r: Rendition) => r.width * r.height;
  const covering = renditions.filter((r) => r.height >= shape.heightPx && r.width >= shape.widthPx);
  if (covering.length > 0) return covering.reduce((best, r) => (area(r) < area(best) ? r : best)).url;
  return renditions.reduce((best, r) => (area(r) > area(best) ? r : best)).url;
}

/** The largest rendition at most 1080 pixels high, for battery power. */
export function pickBatteryRendition(item: CatalogItem): Rendition | undefined {
  const fitting = (item.renditions ?? []).filter((r) => r.height > 0 && r.height <= 1080);
  if (fitting.length === 0) return undefined;
  return fitting.reduce((best, r) => (r.width * r.height > best.width * best.height ? r : best));
}

export interface ScreenRecord {
  id: string;
  name?: string;
  width_px?: number;
  height_px?: number;
  refresh_hz?: number;
}

export function largestScreenShape(screens: ScreenRecord[]): ScreenShape | undefined {
  const widthPx = Math.max(0, ...screens.map((s) => s.width_px ?? 0));
  const heightPx = Math.max(0, ...screens.map((s) => s.height_px ?? 0));
  return widthPx > 0 && heightPx > 0 ? { widthPx, heightPx } : undefined;
}

export function windowScreenShape(): ScreenShape | undefined {
  if (typeof window === "undefined" || !window.screen) return undefined;
  const ratio = window.devicePixelRatio || 1;
  const widthPx = Math.round(window.screen.width * ratio);
  const heightPx = Math.round(window.screen.height * ratio);
  return widthPx > 0 && heightPx > 0 ? { widthPx, heightPx } : undefined;
}

/** Items nearest the screen's aspect first; then those at least as tall, nearest first; then the
 *  smaller ones, largest first. */
export function sortByScreenFit(items: CatalogItem[], shape?: ScreenShape): CatalogItem[] {
  if (!shape) return [...items];
  const aspect = (w: number, h: number) => (h === 0 ? 0 : w / h);
  const target = aspect(shape.widthPx, shape.heightPx);
  const heightKey = (item: CatalogItem) =>
    item.height >= shape.heightPx ? item.height - shape.heightPx : 1_000_000_000 + (shape.heightPx - item.height);
  return items
    .map((item, index) => ({ item, index, a: Math.abs(aspect(item.width, item.height) - target), h: heightKey(item) }))
    .sort((x, y) => x.a - y.a || x.h - y.h || x.index - y.index)
    .map((entry) => entry.item);
}

// ---- Platform ----

// Platform detection lives with the shell, which marks the document before the first render.
export { detectPlatform, markPlatform } from "../shell/platform";
