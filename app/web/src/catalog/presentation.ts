import type { CatalogCollection, CatalogItem, CatalogSection } from "../service/catalog";
import { englishTitles } from "./englishTitles";
import { spanishPhrases, spanishWords } from "./spanish";

// How catalog items are named and labelled in every view.

const stockTitlePhrases = [
  "4k wallpaper 1920x1080", "full hd wallpaper", "windows wallpaper", "desktop wallpaper", "laptop wallpaper",
  "mac wallpaper", "phone wallpaper", "mobile wallpaper", "beautiful wallpaper", "cool backgrounds",
  "cool background", "free backgrounds", "free background", "free wallpapers", "free wallpaper", "wallpaper hd",
  "hd wallpaper", "4k wallpaper", "8k wallpaper", "uhd wallpaper", "hd backgrounds", "hd background",
  "1920x1080", "2560x1440", "3840x2160",
];

const STOCK_TEST = /(^|[^\p{L}\p{N}_])(wallpapers?|backgrounds?|1920x1080|2560x1440|3840x2160|full hd)(?![\p{L}\p{N}_])/iu;
const MEDIA_WORDS = /(^|[^\p{L}\p{N}_])(wallpapers?|backgrounds?|images?|photos?)(?![\p{L}\p{N}_])/giu;
const DROPPED = new Set(["hd", "full", "4k", "8k", "uhd", "free", "cool"]);

export function isStockTitle(title: string): boolean {
  return STOCK_TEST.test(title);
}

export function stripItemPrefix(id: string): string {
  return id.replace(/^(corvane|duskline):/, "");
}

export function capitalizeFirst(text: string): string {
  const trimmed = text.trim();
  if (!trimmed) return "";
  const first = String.fromCodePoint(trimmed.codePointAt(0)!);
  return first.toUpperCase() + trimmed.slice(first.length);
}

function uniqueWords(words: string[], key: (w: string) => string = (w) => w): string[] {
  const seen = new Set<string>();
  return words.filter((w) => !seen.has(key(w)) && (seen.add(key(w)), true));
}

export function cleanStockTitle(title: string): string {
  const trimmed = title.trim();
  if (!trimmed) return "Untitled";
  if (!isStockTitle(trimmed)) return title;
  let text = trimmed.toLowerCase();
  for (const phrase of stockTitlePhrases) text = text.split(phrase).join(" ");
  text = text.replace(MEDIA_WORDS, "$1 ");
  const words = uniqueWords(text.split(/\s+/).filter((w) => w && !DROPPED.has(w)));
  return words.length > 0 ? capitalizeFirst(words.join(" ")) : trimmed;
}

const PUNCTUATION = /^[,.;:!?"']+|[,.;:!?"']+$/g;

export function spanishTitle(title: string): string {
  const cleaned = cleanStockTitle(title);
  let text = cleaned.toLowerCase().trim();
  if (!text) return "Sin título";
  for (const [english, spanish] of spanishPhrases) text = text.split(english).join(spanish);
  const words = text
    .split(/\s+/)
    .map((piece) => piece.replace(PUNCTUATION, ""))
    .filter(Boolean)
    .map((word) => spanishWords.get(word) ?? word);
  const kept = uniqueWords(words, (w) => w.toLowerCase());
  return kept.length > 0 ? capitalizeFirst(kept.join(" ")) : cleaned;
}

export function localizedTitle(item: Pick<CatalogItem, "id" | "title" | "titles">, lang: string): string {
  if (lang === "es") {
    if (item.titles?.es) return item.titles.es;
    return isStockTitle(item.title) ? spanishTitle(item.title) : item.title;
  }
  const own = item.titles?.[lang] || item.titles?.en;
  if (own) return cleanStockTitle(own);
  const slug = stripItemPrefix(item.id);
  if (Object.hasOwn(englishTitles, slug)) return englishTitles[slug];
  return cleanStockTitle(item.title);
}

export function collectionTitle(collection: CatalogCollection, lang: string): string {
  const titles = collection.titles ?? {};
  return titles[lang] || titles.en || Object.values(titles)[0] || collection.id;
}

export function sectionTitle(section: CatalogSection, lang: string): string {
  const titles = section.titles ?? {};
  if (lang === "es") return titles.es || section.title || titles.en || section.id;
  return titles[lang] || titles.en || section.title || section.id;
}

export function resolutionLabel(item: Pick<CatalogItem, "height">): string {
  return item.height >= 2160 ? "4K" : `${item.height}p`;
}

function compact(value: number, unit: number, suffix: string): string {
  const rounded = Math.floor((value / unit) * 10 + 0.5) / 10;
  return `${String(rounded).replace(/\.0$/, "")}${suffix}`;
}

export function formatCount(n: number): string {
  if (n >= 1_000_000) return compact(n, 1_000_000, "M");
  if (n >= 1_000) return compact(n, 1_000, "k");
  return String(n);
}

export function formatMegabytes(bytes: number | undefined): string | undefined {
  if (!bytes || !(bytes > 0)) return undefined;
  return `${Math.round(bytes / 1_000_000)} MB`;
}

/** False only for the service's placeholder counts. */
export function hasRealStats(item: Pick<CatalogItem, "downloads" | "likes">): boolean {
  return !(item.downloads === 1000 && item.likes === 250);
}

export function kindKey(item: Pick<CatalogItem, "kind">, family: "catalog" | "detail"): string {
  return `${family}.${item.kind === "Video" ? "kindAnimated" : "kindStatic"}`;
}
