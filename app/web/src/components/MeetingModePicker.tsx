import { useEffect, useMemo, useState } from "react";
import type { DaemonClient } from "../engine/client";
import { useDaemon } from "../engine/hooks";
import type { WallpaperItem } from "../engine/types";
import { localCopyOf, localFileTitle, useFavoritePick } from "../flows/favoritePick";
import { useI18n } from "../i18n/i18n";
import type { CatalogItem } from "../service/catalog";
import { command } from "../shell/commands";
import { bundledImageUrl, resolveBundledFile as resolveBundled } from "../shell/resources";
import { useFavorites } from "../stores/favorites";
import { readImports } from "../stores/imports";
import { mediaKindFromName, useWatchFolder, type Scanner } from "../stores/watchFolder";
import { Icon } from "./Icon";
import { MeetingSwitch } from "./MeetingSwitch";
import { ModalDialog } from "./ModalDialog";
import "../theme/screens.css";
import { ActiveBadge, FavoriteCards, LocalCards, PickerCard, PickerStatus } from "./PickerSections";

// The meeting wallpaper's picker: a bundled example, a file from disk, a favorite (fetched first
// when needed) or a file the engine already knows.

export const meetingExampleStills = [
  { id: "calm-1", relPath: "examples/calm-1.png", titleKey: "settings.screenShareExampleCalm1" },
  { id: "calm-2", relPath: "examples/calm-2.png", titleKey: "settings.screenShareExampleCalm2" },
  { id: "nature-1", relPath: "examples/nature-1.png", titleKey: "settings.screenShareExampleNature1" },
  { id: "night-1", relPath: "examples/night-1.png", titleKey: "settings.screenShareExampleNight1" },
  { id: "space-1", relPath: "examples/space-1.png", titleKey: "settings.screenShareExampleSpace1" },
] as const;

/** One file from the app's dialog, or nothing. */
export async function pickLocalFile(): Promise<string | undefined> {
  const answer = await command("plugin:dialog|open", {
    options: { multiple: false, filters: [{ name: "Wallpapers", extensions: ["mp4", "mov", "webm", "jpg", "jpeg", "png", "webp", "heic"] }] },
  });
  return typeof answer === "string" && answer !== "" ? answer : undefined;
}

/** An example's picture; a monitor icon until it resolves, or when it cannot be shown. */
export function ExampleStillImage({ relPath }: { relPath: string }) {
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    setSrc(null);
    setFailed(false);
    bundledImageUrl(relPath).then(
      (url) => live && setSrc(url),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [relPath]);
  if (!src || failed) return <Icon name="monitor" size={28} />;
  return <img className="media-thumb" src={src} alt="" onError={() => setFailed(true)} />;
}

/** Items first seen by path, in order. */
export function uniqueByPath(items: readonly (WallpaperItem | null | undefined)[]): WallpaperItem[] {
  const seen = new Set<string>();
  const out: WallpaperItem[] = [];
  for (const item of items) {
    if (!item || !item.path || seen.has(item.path)) continue;
    seen.add(item.path);
    out.push(item);
  }
  return out;
}

export interface MeetingModePickerProps {
  client: DaemonClient;
  selected: WallpaperItem | null;
  onPick(item: WallpaperItem | null): void;
  onClose(): void;
  backLabel?: string;
  displayTitle?: (item: WallpaperItem, lang: string) => string;
  resolveBundledFile?: (relPath: string) => Promise<string>;
  pickLocalFile?: () => Promise<string | undefined>;
  scan?: Scanner;
  /** The meeting mode's own switch, for a picker opened outside its settings card. */
  meeting?: { enabled: boolean; active: boolean; onToggle(on: boolean): void };
}

export function MeetingModePicker(props: MeetingModePickerProps) {
  const { client, selected, onPick, onClose } = props;
  const { t, lang } = useI18n();
  const state = useDaemon(client).state;
  const favorites = useFavorites<CatalogItem>().items;
  const watched = useWatchFolder(props.scan).items;
  const downloads = useMemo(() => state?.downloads ?? [], [state?.downloads]);
  const displayTitle = props.displayTitle ?? localFileTitle;
  const resolve = props.resolveBundledFile ?? resolveBundled;
  const pickFile = props.pickLocalFile ?? pickLocalFile;
  const done = (item: WallpaperItem | null) => {
    onPick(item);
    onClose();
  };
  const pick = useFavoritePick(client, downloads, lang, done);

  const candidates = useMemo(
    () =>
      uniqueByPath([
        selected,
        ...Object.values(state?.per_screen ?? {}),
        ...((state?.history as WallpaperItem[] | undefined) ?? []),
        ...downloads.filter((entry) => entry.status === "done").map((entry) => ({ path: entry.path, kind: entry.kind })),
        ...watched,
        ...readImports(),
        ...((state?.favorites as unknown[] | undefined) ?? []).flatMap((path) => {
          const kind = typeof path === "string" && path.startsWith("/") ? mediaKindFromName(path) : undefined;
          return kind ? [{ path: path as string, kind }] : [];
        }),
      ]),
    [selected, state, downloads, watched],
  );
  const activeFavorite = selected ? (favorites.find((item) => localCopyOf(item, candidates, downloads)?.path === selected.path)?.id ?? null) : null;

  const pickFromDisk = () =>
    pick.prepare("", async () => {
      const path = await pickFile();
      if (!path) return null;
      const kind = mediaKindFromName(path);
      if (!kind) throw new Error("unsupported file");
      return { path, kind };
    });

  return (
    <ModalDialog label={t("settings.screenSharePickerTitle")} onCancel={() => !pick.busy && onClose()} className="wallpaper-picker">
      <header className="modal__head">
        <button type="button" className="btn btn--ghost" disabled={pick.busy} onClick={onClose}>
          <Icon name="arrow-left" size={16} /> {props.backLabel ?? t("settings.screenSharePickerBack")}
        </button>
        <h2>{t("settings.screenSharePickerTitle")}</h2>
        <div className="wallpaper-picker__actions">
          <button type="button" className="btn" disabled={pick.busy} onClick={pickFromDisk}>
            {t("settings.screenSharePickFile")}
          </button>
          {selected && (
            <button type="button" className="btn btn--ghost" disabled={pick.busy} onClick={() => done(null)}>
              {t("settings.screenShareClear")}
            </button>
          )}
        </div>
      </header>
      {props.meeting && <MeetingSwitch {...props.meeting} />}
      <PickerStatus pick={pick} busyText={t("settings.screenShareDownloading", { title: pick.title })} errorText={t("settings.screenSharePickerError")} />
      <section className="picker-section">
        <h3>{t("settings.screenShareExamples")}</h3>
        <div className="picker-grid">
          {meetingExampleStills.map((example) => (
            <PickerCard
              key={example.id}
              pressed={selected?.path.endsWith(example.relPath) ?? false}
              disabled={pick.busy}
              onClick={() => pick.prepare(t(example.titleKey), async () => ({ path: await resolve(example.relPath), kind: "Image" }))}
              thumb={<ExampleStillImage relPath={example.relPath} />}
            >
              {selected?.path.endsWith(example.relPath) ? <ActiveBadge /> : <span className="chip chip--sm">{t("settings.screenShareIncludedBadge")}</span>}
              <strong>{t(example.titleKey)}</strong>
            </PickerCard>
          ))}
        </div>
      </section>
      <FavoriteCards favorites={favorites} activeId={activeFavorite} disabled={pick.busy} onPick={(item) => pick.pickFavorite(item, candidates)} />
      <LocalCards
        candidates={candidates}
        activePath={selected?.path ?? null}
        disabled={pick.busy}
        displayTitle={(item) => displayTitle(item, lang)}
        onPick={(item) => !pick.busy && done(item)}
        showKind
      />
    </ModalDialog>
  );
}
