import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { pagePlatform, type Platform } from "../shell/platform";
import { readPref, writePref } from "../shell/storage";
import { FALLBACK_LANGUAGE, isLanguage, loadTable, loadedTable, type LanguageCode } from "./languages";
import { LINUX_TEXTS } from "./linuxTexts";

export const LANG_KEY = "kestara.lang";

export type Params = Record<string, string | number>;
export type Translate = (key: string, params?: Params) => string;

interface I18nValue {
  lang: string;
  setLang(code: string): void;
  t: Translate;
}

const I18nContext = createContext<I18nValue | null>(null);

/** The text at a dotted path of a table, or undefined when the path does not end on a text. */
function walk(table: unknown, key: string): string | undefined {
  let node = table;
  for (const part of key.split(".")) {
    if (typeof node !== "object" || node === null || !Object.hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

/** Fills "{name}" placeholders from own properties of params; missing ones stay as written. */
export function fill(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

/** A loaded language's text for a key; on Linux the texts that name the Mac read as Linux says them. */
function lookup(code: LanguageCode, key: string, platform: Platform): string | undefined {
  const table = loadedTable(code);
  if (!table) return undefined;
  return (platform === "linux" && Object.hasOwn(LINUX_TEXTS[code], key) ? LINUX_TEXTS[code][key] : undefined) ?? walk(table, key);
}

/** The lookup of one language: its table (once loaded), then Spanish, then the key itself. */
export function translator(lang: string, platform: Platform = pagePlatform()): Translate {
  const code = isLanguage(lang) ? lang : null;
  return (key, params) =>
    fill((code && lookup(code, key, platform)) ?? lookup(FALLBACK_LANGUAGE, key, platform) ?? key, params);
}

function initialLanguage(): LanguageCode {
  const stored = readPref(LANG_KEY);
  return isLanguage(stored) ? stored : FALLBACK_LANGUAGE;
}

/** Loads the stored language's table, so the first render already speaks it. */
export function loadInitialLanguage(): Promise<unknown> {
  return loadTable(initialLanguage());
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [lang, setLangState] = useState<string>(initialLanguage);

  useEffect(() => {
    writePref(LANG_KEY, lang);
    document.documentElement.lang = lang;
  }, [lang]);

  // The new language shows once its table is in; until then the current one stays.
  const setLang = useCallback((code: string) => {
    if (!isLanguage(code)) return;
    if (loadedTable(code)) setLangState(code);
    else void loadTable(code).then(() => setLangState(code), () => {});
  }, []);
  const t = useMemo(() => translator(lang), [lang]);
  const value = useMemo(() => ({ lang, setLang, t }), [lang, setLang, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within <I18nProvider>");
  return value;
}
