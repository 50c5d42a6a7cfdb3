import { describe, expect, it } from "vitest";
import { TEXT_PATHS } from "../src/i18n/keys";
import { LANGUAGES, loadTable } from "../src/i18n/languages";

const TABLES = Object.fromEntries(
  await Promise.all(LANGUAGES.map(async ({ code }) => [code, await loadTable(code)] as const)),
);

// The texts the catalog, detail, library, screens and playlists views fill, with the names of the
// values they pass: every language must take exactly those names.
const FILLED: Record<string, string[]> = {
  "detail.trialStatus": ["name", "s"],
  "detail.downloadingPct": ["pct"],
  "detail.downloads": ["n"],
  "detail.screenN": ["n"],
  "detail.screensDetected": ["n"],
  "detail.seconds": ["n"],
  "detail.curatedBy": ["name"],
  "detail.specsSummary": ["kind", "resolution"],
  "home.featuredSelect": ["n"],
  "collections.count": ["n"],
  "explore.results": ["n"],
  "picker.currently": ["name"],
  "onboarding.autoMeetingEnabledHint": ["name"],
  "apply.errorToast": ["cause", "name"],
  "library.watching": ["path"],
  "library.nextIn": ["t"],
  "library.select": ["name"],
  "library.pickHint": ["n"],
  "import.copyFallback": ["cause", "name"],
  "picker.assigning": ["name"],
  "playlists.confirmDelete": ["name"],
  "playlists.currentSlot": ["slot"],
  "playlists.pickerTitle": ["name"],
  "playlists.readyToDownload": ["n"],
  "organize.downloadingCount": ["done", "total"],
  "screensView.libraryListHint": ["name"],
  "screensView.lockPickerSyncHint": ["name"],
  "screensView.lockPickerTitle": ["name"],
  "screensView.lockTag": ["name"],
  "screensView.screenShareActiveBanner": ["name"],
  "screensView.lockPickerDownloading": ["title"],
  "settings.screenShareDownloading": ["title"],
  "shortcuts.copiedBanner": ["url"],
  "screensView.pausedBecause": ["why"],
  "screensView.lockFor": ["name"],
  "screensView.fitFor": ["name"],
  "screensView.rotationPlaylistFor": ["name"],
  "screensView.rotationIntervalFor": ["name"],
  "screensView.variantDarkFor": ["name"],
  "picker.assignTo": ["name"],
  "picker.selectAria": ["name"],
  "library.every": ["n"],
  "library.count": ["n"],
  "organize.savedTo": ["name"],
  "organize.everyMinutes": ["n"],
  "organize.fromPixabayCount": ["n"],
  "playlists.intervalMinutes": ["n"],
  "playlists.screenN": ["n"],
  "playlists.itemCount": ["n"],
  "library.defaultName": [],
  "playlist.minutes": [],
};

function text(table: unknown, path: string): string | undefined {
  const value = path.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], table);
  return typeof value === "string" ? value : undefined;
}

describe("filled texts", () => {
  it("take exactly the names their views pass, in every language", () => {
    const wrong = Object.entries(TABLES).flatMap(([lang, table]) =>
      Object.entries(FILLED).flatMap(([path, names]) => {
        const found = [...new Set([...(text(table, path) ?? "").matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();
        return JSON.stringify(found) === JSON.stringify(names) ? [] : [`${lang} ${path}: ${text(table, path)}`];
      }),
    );
    expect(wrong).toEqual([]);
  });

  it("name the engine's smart-playlist presets in every language", () => {
    expect(TEXT_PATHS).toHaveLength(799);
    for (const table of Object.values(TABLES))
      for (const preset of ["timeOfDay", "rainy", "snow", "sunny", "focusHours"]) expect(text(table, `playlists.${preset}`)).toBeTruthy();
  });
});
