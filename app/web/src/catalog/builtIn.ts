import { onAppEvent, command } from "../shell/commands";
import { shell } from "../shell/bridge";
import {
  COLOR_NAMES,
  MOTIONS,
  fetchCatalogItem,
  fetchItemOrNull,
  listCollectionItems,
  listCollections,
  queryCatalog,
  type CatalogCollection,
  type CatalogItem,
  type CatalogQuery,
  type CollectionItemsFn,
  type CollectionsFn,
  type FetchItemFn,
  type ItemsAnswer,
  type QueryFn,
} from "../service/catalog";
import { DUSKLINE_ROWS } from "./duskline.table";

// The built-in collection: always browsable, with or without the web service, and turned into a
// local file by the desktop app's staging command.

export type DusklineRow = readonly [
  slug: string,
  title: string,
  stem: string,
  hex: string,
  color: number,
  motion: number,
  downloads: number,
  likes: number,
  sizeBytes: number,
  tags: string,
];

const COLLECTION_OF_SERIES: Record<string, string> = {
  anime: "dsk-anime",
  glam: "dsk-anime",
  car: "dsk-autos",
  lofi: "dsk-lofi",
  forest: "dsk-nature",
  space: "dsk-space",
  minimal: "dsk-minimal",
};

function itemOf([slug, title, stem, hex, color, motion, downloads, likes, sizeBytes, tags]: DusklineRow): CatalogItem {
  return {
    id: `duskline:${slug}`,
    title,
    kind: "Video",
    width: 2560,
    height: 1440,
    duration: 6,
    previewUrl: `/duskline/${stem}-960.webp`,
    previewClip: `/duskline/${stem}-clip.mp4`,
    mediaUrl: `/duskline/${stem}.mp4`,
    resourceFile: `duskline/${stem}.mp4`,
    collectionId: COLLECTION_OF_SERIES[stem.replace(/\d+$/, "")],
    attribution: "Corvane Duskline",
    colorHex: `#${hex}`,
    colorTag: COLOR_NAMES[color],
    motionTag: MOTIONS[motion],
    downloads,
    likes,
    sizeBytes,
    tags: [...tags.split(" "), "duskline"],
  };
}

export const DusklineCatalog: readonly CatalogItem[] = DUSKLINE_ROWS.map(itemOf);
const byId = new Map(DusklineCatalog.map((item) => [item.id, item]));

function collection(id: string, es: string, en: string, pt: string, coverSlug: string, itemCount: number): CatalogCollection {
  return { id, titles: { es, en, pt }, cover: byId.get(`duskline:${coverSlug}`), itemCount };
}

export const dusklineCollections: readonly CatalogCollection[] = [
  collection("dsk-anime", "Anime Duskline", "Anime Duskline", "Anime Duskline", "ultimo-tren", 136),
  collection("dsk-autos", "Autos & JDM Nocturno", "Night Cars & JDM", "Carros & JDM Noturno", "medianoche-gt", 76),
  collection("dsk-lofi", "Lo-fi & Estudio", "Lo-fi & Study", "Lo-fi & Estudo", "lluvia-en-la-ventana", 47),
  collection("dsk-nature", "Bosques y Niebla", "Misty Forests", "Florestas e Neblina", "bosque-azul", 19),
  collection("dsk-space", "Espacio Profundo", "Deep Space", "Espaço Profundo", "orbita-suave", 12),
  collection("dsk-minimal", "Minimalismo Oscuro", "Dark Minimalism", "Minimalismo Escuro", "arquitectura-quieta", 12),
];

export const starterItems: readonly CatalogItem[] = [
  "cometa-de-verano",
  "lluvia-en-la-ventana",
  "orbita-suave",
  "bosque-azul",
].flatMap((slug) => byId.get(`duskline:${slug}`) ?? []);

export function isDuskline(item: Pick<CatalogItem, "id">): boolean {
  return item.id.startsWith("duskline:");
}

/** The staging path ("duskline/<file>") of a built-in item, or nothing. */
export function dusklineResourcePath(item: CatalogItem): string | undefined {
  const entry = byId.get(item.id);
  if (entry?.resourceFile) return entry.resourceFile;
  if (typeof item.resourceFile === "string" && item.resourceFile.startsWith("duskline/")) return item.resourceFile;
  if (item.mediaUrl.startsWith("/duskline/")) return item.mediaUrl.slice(1);
  const tail = /\/duskline\/([^/?#]+)$/.exec(item.mediaUrl);
  return tail ? `duskline/${tail[1]}` : undefined;
}

/** The catalog item of an id, or nothing. A built-in id is answered from the table alone (one the
 *  table lacks is nothing): the service does not know the built-in collection. */
export async function itemById(id: string, fetchItem: FetchItemFn = fetchCatalogItem()): Promise<CatalogItem | null> {
  if (id.startsWith("duskline:")) return byId.get(id) ?? null;
  return fetchItemOrNull(fetchItem, id);
}

export function dusklineCollectionItems(collectionId: string): CatalogItem[] {
  return DusklineCatalog.filter((item) => item.collectionId === collectionId);
}

export function foldForSearch(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

export function searchDuskline(params: CatalogQuery): CatalogItem[] {
  const words = foldForSearch(params.q ?? "").trim().split(/\s+/).filter(Boolean);
  return DusklineCatalog.filter((item) => {
    if (params.category && !item.tags?.includes(params.category)) return false;
    if (params.color && item.colorTag !== params.color) return false;
    if (params.motion && item.motionTag !== params.motion) return false;
    if (params.kind && item.kind !== params.kind) return false;
    if (words.length === 0) return true;
    const haystack = foldForSearch(`${item.title} ${(item.tags ?? []).join(" ")}`);
    return words.every((word) => haystack.includes(word));
  });
}

export function dedupeById(items: CatalogItem[]): CatalogItem[] {
  const seen = new Set<string>();
  return items.filter((item) => !seen.has(item.id) && (seen.add(item.id), true));
}

/** The first four built-in matches, then the web items, then the other built-in matches. */
export function mergeWithBuiltIn(builtIn: CatalogItem[], web: CatalogItem[]): CatalogItem[] {
  if (web.length === 0) return dedupeById(builtIn);
  return dedupeById([...builtIn.slice(0, 4), ...web, ...builtIn.slice(4)]);
}

export function withBuiltInQuery(query: QueryFn = queryCatalog()): QueryFn {
  return async (params) => {
    const builtIn = searchDuskline(params);
    try {
      const answer = await query(params);
      return { items: mergeWithBuiltIn(builtIn, answer.items), degraded: answer.degraded, growing: answer.growing };
    } catch {
      return { items: builtIn, degraded: true };
    }
  };
}

export function withBuiltInCollections(list: CollectionsFn = listCollections()): CollectionsFn {
  return async () => {
    const own = new Set(dusklineCollections.map((c) => c.id));
    try {
      const answer = await list();
      return {
        collections: [...dusklineCollections, ...answer.collections.filter((c) => !own.has(c.id))],
        growing: answer.growing,
      };
    } catch {
      return { collections: [...dusklineCollections] };
    }
  };
}

export function withBuiltInCollectionItems(items: CollectionItemsFn = listCollectionItems()): CollectionItemsFn {
  return async (id): Promise<ItemsAnswer> =>
    id.startsWith("dsk-") ? { items: dusklineCollectionItems(id), degraded: false } : items(id);
}

export type Stager = (relPath: string) => Promise<string>;
export type StageProgress = (progress: { downloadedBytes: number; totalBytes: number | undefined }) => void;

export const builtInUnavailable = (item: CatalogItem) => new Error(`built-in file unavailable: ${item.id}`);

/** The local file the engine can play for a built-in item. Every road that has no such file fails
 *  with "built-in file unavailable", so no page path ever reaches the engine as a file. */
export async function stageDuskline(item: CatalogItem, stager?: Stager, onProgress?: StageProgress): Promise<string> {
  const relPath = dusklineResourcePath(item);
  if (!relPath) throw builtInUnavailable(item);
  if (stager) {
    try {
      return await stager(relPath);
    } catch {
      throw builtInUnavailable(item);
    }
  }
  if (!shell().inApp) throw builtInUnavailable(item);
  const remove = onProgress
    ? onAppEvent("duskline-progress", (payload) => {
        if (payload.relPath !== relPath) return;
        const downloaded = Number(payload.downloadedBytes);
        const total = payload.totalBytes === null || payload.totalBytes === undefined ? undefined : Number(payload.totalBytes);
        onProgress({ downloadedBytes: Number.isFinite(downloaded) ? downloaded : 0, totalBytes: total });
      })
    : undefined;
  try {
    return await command("stage_duskline_media", { relPath });
  } finally {
    remove?.();
  }
}

/** Asks the app to stage built-in items in the background; failures are of no concern here. */
export function prefetchDuskline(items: CatalogItem[]): void {
  if (!shell().inApp) return;
  const relPaths = items.flatMap((item) => dusklineResourcePath(item) ?? []);
  if (relPaths.length === 0) return;
  command("prefetch_duskline_media", { relPaths }).catch(() => {});
}

/** The built-in item a local file is a copy of: the bundled file, or the staged "duskline-" copy. */
export function dusklineItemForPath(path: string): CatalogItem | undefined {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return DusklineCatalog.find(
    (item) => item.resourceFile && (path.endsWith(`/${item.resourceFile}`) || name === item.resourceFile.replaceAll("/", "-")),
  );
}
