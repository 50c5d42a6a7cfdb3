import { act, render, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider, translator, useI18n } from "../src/i18n/i18n";
import { TEXT_PATHS } from "../src/i18n/keys";
import { LANGUAGES, loadTable } from "../src/i18n/languages";

const TABLES = Object.fromEntries(
  await Promise.all(LANGUAGES.map(async ({ code }) => [code, await loadTable(code)] as const)),
);

function leaves(node: unknown, prefix = ""): [string, unknown][] {
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) =>
    typeof value === "object" && value !== null ? leaves(value, `${prefix}${key}.`) : [[`${prefix}${key}`, value]],
  );
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("language tables", () => {
  const spanish = new Map(leaves(TABLES.es) as [string, string][]);

  it.each(LANGUAGES.map((l) => l.code))("%s has every path as a text with Spanish's placeholders", (code) => {
    const entries = leaves(TABLES[code]);
    expect(entries.map(([path]) => path)).toEqual(TEXT_PATHS);
    for (const [path, text] of entries) {
      expect(typeof text, path).toBe("string");
      expect(placeholders(text as string), path).toEqual(placeholders(spanish.get(path)!));
    }
  });

  it("holds the quoted English and Spanish texts exactly", () => {
    const quoted: [string, string, string][] = [
      ["app.name", "Corvane", "Corvane"],
      ["nav.catalog", "Catalog", "Catálogo"],
      ["nav.settings", "Settings", "Ajustes"],
      ["nav.label", "Sections", "Secciones"],
      ["daemon.restarted", "The engine restarted", "El motor se reinició"],
      ["daemon.gaveUp", "The engine won't start; see the log", "El motor no arranca; ver log"],
      ["status.connecting", "Connecting…", "Conectando…"],
      ["status.disconnected", "Reconnecting…", "Reconectando…"],
      ["status.stopped", "Engine stopped", "Motor detenido"],
      ["status.stoppedError", "Engine stopped — could not start", "Motor detenido — no se pudo encender"],
      ["status.startEngine", "Start engine", "Encender motor"],
      ["topbar.live", "Live", "En vivo"],
      ["topbar.paused", "Paused", "En pausa"],
      ["topbar.savingBattery", "🔋 0.0% CPU — saving battery", "🔋 0.0% CPU — ahorrando batería"],
      ["downloads.status.pending", "Queued", "En cola"],
      ["downloads.status.done", "Done", "Completada"],
      ["apply.pausedToast", "Applied, but the engine is paused — resume with ⌃⌥⌘P", "Aplicado, pero el motor está en pausa — reanuda con ⌃⌥⌘P"],
      ["apply.errorToast", "Couldn't apply «{name}»: {cause}", "No se pudo aplicar «{name}»: {cause}"],
      ["urlScheme.bodyRemote", "A link asked to apply “{name}”, which would download from {host}. Nothing changes until you confirm.", "Un enlace pidió aplicar «{name}», que se descargaría de {host}. Nada cambia hasta que lo confirmes."],
      ["catalog.offlineBanner", "Catalog offline — your local wallpapers, playlists and preferences keep working.", "Sin conexión al catálogo — tus fondos, playlists y preferencias locales siguen funcionando."],
      ["updates.availablePill", "New v{v}", "Nueva v{v}"],
      ["settings.over", "CORVANE SETTINGS · v{v}", "CONFIGURACIÓN DE CORVANE · v{v}"],
    ];
    expect(quoted.map(([key]) => [key, translator("en")(key), translator("es")(key)])).toEqual(quoted);
  });
});

describe("texts on Linux", () => {
  const MAC_WORDS = /[⌘⌥⌃]|\bMac\b|Finder|Retina/;

  it.each(LANGUAGES.map((l) => l.code))("%s names neither the Mac nor its keys on Linux, and keeps them on the Mac", (code) => {
    const linux = translator(code, "linux");
    expect(TEXT_PATHS.filter((path) => MAC_WORDS.test(linux(path)))).toEqual([]);
    const mac = translator(code, "mac");
    expect(mac("apply.pausedToast")).toContain("⌃⌥⌘P");
    expect(linux("apply.pausedToast")).toContain("Ctrl+Alt+Super+P");
    for (const path of TEXT_PATHS) if (!MAC_WORDS.test(mac(path))) expect(linux(path), path).toBe(mac(path));
  });
});

describe("lookup", () => {
  const en = translator("en");
  it("falls back to Spanish, then to the key, and never returns a family", () => {
    const nav = TABLES.en.nav as Record<string, string>;
    const saved = nav.catalog;
    delete nav.catalog;
    try {
      expect(translator("en")("nav.catalog")).toBe("Catálogo");
    } finally {
      nav.catalog = saved;
    }
    expect(en("no.such.key")).toBe("no.such.key");
    expect(en("nav")).toBe("nav");
    expect(en("nav.constructor")).toBe("nav.constructor");
    expect(translator("xx")("nav.catalog")).toBe("Catálogo");
  });

  it("fills own placeholders, keeps missing ones and leaves texts without params alone", () => {
    expect(en("apply.errorToast", { name: "Sea" })).toBe("Couldn't apply «Sea»: {cause}");
    expect(en("apply.errorToast")).toBe("Couldn't apply «{name}»: {cause}");
    expect(en("library.every", { n: 5 })).toBe("Every 5 min");
    expect(en("library.every", Object.create({ n: 5 }))).toBe("Every {n} min");
  });
});

const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;

describe("I18nProvider", () => {
  it.each([
    ["nothing stored", null],
    ["an unknown code", "xx"],
  ])("starts in Spanish with %s and writes the choice", (_, stored) => {
    if (stored) localStorage.setItem("kestara.lang", stored);
    const { result } = renderHook(() => useI18n(), { wrapper });
    expect(result.current.lang).toBe("es");
    expect(localStorage.getItem("kestara.lang")).toBe("es");
    expect(document.documentElement.lang).toBe("es");
  });

  it("starts in Spanish when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { result } = renderHook(() => useI18n(), { wrapper });
    expect(result.current.lang).toBe("es");
    act(() => result.current.setLang("de"));
    expect(result.current.t("nav.settings")).toBe("Einstellungen");
  });

  it("starts in the stored language and keeps t while the language stays", () => {
    localStorage.setItem("kestara.lang", "ja");
    const { result, rerender } = renderHook(() => useI18n(), { wrapper });
    expect(result.current.t("nav.settings")).toBe("設定");
    expect(document.documentElement.lang).toBe("ja");
    const t = result.current.t;
    rerender();
    expect(result.current.t).toBe(t);
    act(() => result.current.setLang("fr"));
    expect(result.current.t).not.toBe(t);
    expect(localStorage.getItem("kestara.lang")).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
  });

  it("refuses use outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Orphan() {
      useI18n();
      return null;
    }
    expect(() => render(<Orphan />)).toThrow("useI18n must be used within <I18nProvider>");
  });
});
