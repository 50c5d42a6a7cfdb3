import { de } from "./tables/de";
import { en, type Table } from "./tables/en";
import { es } from "./tables/es";
import { fr } from "./tables/fr";
import { it } from "./tables/it";
import { ja } from "./tables/ja";
import { ko } from "./tables/ko";
import { pt } from "./tables/pt";
import { ru } from "./tables/ru";
import { zh } from "./tables/zh";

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

export const TABLES: Record<LanguageCode, Table> = { es, en, pt, fr, de, it, ja, ko, zh, ru };

export function isLanguage(code: unknown): code is LanguageCode {
  return typeof code === "string" && Object.hasOwn(TABLES, code);
}
