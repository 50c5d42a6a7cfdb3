import type { Table } from "./tables/en";
import { es } from "./tables/es";

/** The ten languages in the order the language choice lists them, with the name shown for each. */
export const LANGUAGES = [
  { code: "es", name: "🇪🇸 Español" },
  { code: "en", name: "🇺🇸 English" },
  { code: "pt", name: "🇧🇷 Português" },
  { code: "fr", name: "🇫🇷 Français" },
  { code: "de", name: "🇩🇪 Deutsch" },
  { code: "it", name: "🇮🇹 Italiano" },
  { code: "ja", name: "🇯🇵 日本語" },
  { code: "ko", name: "🇰🇷 한국어" },
  { code: "zh", name: "🇨🇳 简体中文" },
  { code: "ru", name: "🇷🇺 Русский" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];

export const FALLBACK_LANGUAGE: LanguageCode = "es";

// Only the fallback table is in the page script; the others are separate chunks, fetched when
// their language is first used, so a start does not parse nine tables it never shows.
const LOADERS: Record<LanguageCode, () => Promise<Table>> = {
  es: () => Promise.resolve(es),
  en: () => import("./tables/en").then((m) => m.en),
  pt: () => import("./tables/pt").then((m) => m.pt),
  fr: () => import("./tables/fr").then((m) => m.fr),
  de: () => import("./tables/de").then((m) => m.de),
  it: () => import("./tables/it").then((m) => m.it),
  ja: () => import("./tables/ja").then((m) => m.ja),
  ko: () => import("./tables/ko").then((m) => m.ko),
  zh: () => import("./tables/zh").then((m) => m.zh),
  ru: () => import("./tables/ru").then((m) => m.ru),
};

const loaded = new Map<LanguageCode, Table>([[FALLBACK_LANGUAGE, es]]);

export function isLanguage(code: unknown): code is LanguageCode {
  return typeof code === "string" && Object.hasOwn(LOADERS, code);
}

/** A language's table once loadTable has fetched it; the fallback table is always there. */
export function loadedTable(code: LanguageCode): Table | undefined {
  return loaded.get(code);
}

/** Fetches a language's table (once) and keeps it for loadedTable. */
export async function loadTable(code: LanguageCode): Promise<Table> {
  const table = loaded.get(code) ?? (await LOADERS[code]());
  loaded.set(code, table);
  return table;
}
