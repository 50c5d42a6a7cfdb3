import { useState } from "react";
import { MediaThumb, type MediaMeta } from "../../components/MediaThumb";
import type { SystemScreen } from "../../engine/hooks";
import type { WallpaperItem } from "../../engine/types";
import { useI18n } from "../../i18n/i18n";
import { fileBaseName } from "../../shell/files";
import type { LocalPlaylist } from "../../stores/localPlaylists";
import { FIT_MODES, fitRect, parseMinutes, rotationChoice, withDarkVariant, type FitMode, type Rotation } from "./screens";

// The selected screen's settings in the Screens view: rotation, lock screen and fit.

const FIT_KEYS: Record<FitMode, string> = {
  fill: "screensView.fitFill",
  fit: "screensView.fitFit",
  stretch: "screensView.fitStretch",
  center: "screensView.fitCenter",
};

/** A drop-down of files, the watched folder's among them. Until it is first opened it holds only
 * "none" and the current file, so a folder of thousands of files draws no options nobody looks at. */
function FileSelect({
  label,
  noneLabel,
  current,
  files,
  titleOf,
  choose,
}: {
  label: string;
  noneLabel: string;
  current: WallpaperItem | null;
  files: readonly WallpaperItem[];
  titleOf(item: WallpaperItem): string;
  choose(item: WallpaperItem | null): void;
}) {
  const [opened, setOpened] = useState(false);
  const listed = opened ? files : [];
  const options = current && !listed.some((item) => item.path === current.path) ? [current, ...listed] : listed;
  return (
    <select
      aria-label={label}
      value={current?.path ?? ""}
      onFocus={() => setOpened(true)}
      onPointerDown={() => setOpened(true)}
      onChange={(event) => choose(event.target.value === "" ? null : options.find((item) => item.path === event.target.value) ?? null)}
    >
      <option value="">{noneLabel}</option>
      {options.map((item) => (
        <option key={item.path} value={item.path}>
          {titleOf(item)}
        </option>
      ))}
    </select>
  );
}

export function RotationPanel({
  screenName,
  rotation,
  fallback,
  playlists,
  local,
  typed,
  onType,
  save,
}: {
  screenName: string;
  rotation: Rotation | null;
  fallback: Rotation | null;
  playlists: readonly LocalPlaylist[];
  local: readonly WallpaperItem[];
  typed: string | undefined;
  onType(text: string): void;
  save(entry: Rotation | null): void;
}) {
  const { t } = useI18n();
  const shown = rotation ?? fallback;
  const choice = rotationChoice(shown, playlists);
  const interval = typed ?? (shown && shown.interval_ms > 0 ? String(Math.max(1, Math.round(shown.interval_ms / 60000))) : "");

  const choose = (value: string) => {
    if (value === "") return save(null);
    const playlist = playlists.find((p) => p.id === value);
    if (!playlist) return;
    const minutes = parseMinutes(typed ?? "") ?? Math.max(1, playlist.intervalMin);
    save({ items: playlist.items, interval_ms: minutes * 60000 });
  };
  const commitInterval = () => {
    const minutes = parseMinutes(typed ?? "");
    if (rotation && minutes !== null) save({ items: rotation.items, interval_ms: minutes * 60000, dark_variants: rotation.dark_variants });
  };
  const setVariant = (index: number, pick: WallpaperItem | null) => {
    if (!rotation) return;
    save({ items: rotation.items, interval_ms: rotation.interval_ms, dark_variants: withDarkVariant(rotation.dark_variants, rotation.items.length, index, pick) });
  };

  return (
    <section className="card screens-panel">
      <label className="screens-panel__field">
        <span>{t("screensView.rotationPlaylistFor", { name: screenName })}</span>
        <select value={choice} onChange={(event) => choose(event.target.value)}>
          <option value="">{t("screensView.rotationNone")}</option>
          {playlists.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
          {choice === "__custom" && <option value="__custom">{t("screensView.rotationCustom")}</option>}
        </select>
      </label>
      <label className="screens-panel__field">
        <span>{t("screensView.rotationInterval")}</span>
        <input
          type="number"
          min={1}
          step={1}
          aria-label={t("screensView.rotationIntervalFor", { name: screenName })}
          value={interval}
          onChange={(event) => onType(event.target.value)}
          onBlur={commitInterval}
        />
      </label>
      <p className="muted small">{t("screensView.rotationHint")}</p>
      {rotation && rotation.items.length > 0 && (
        <div className="screens-panel__variants">
          {rotation.items.map((item, index) => {
            const variant = rotation.dark_variants?.[index] ?? null;
            return (
              <label key={`${index}-${item.path}`} className="screens-panel__field">
                <span>{fileBaseName(item.path)}</span>
                <FileSelect
                  label={t("screensView.variantDarkFor", { name: fileBaseName(item.path) })}
                  noneLabel={t("screensView.variantNone")}
                  current={variant}
                  files={local}
                  titleOf={(file) => fileBaseName(file.path)}
                  choose={(pick) => setVariant(index, pick)}
                />
              </label>
            );
          })}
          <p className="muted small">{t("screensView.variantsHint")}</p>
        </div>
      )}
    </section>
  );
}

export function LockPanel({
  screenName,
  entry,
  shown,
  screens,
  locks,
  candidates,
  displayTitle,
  onOpenPicker,
  set,
  send,
}: {
  screenName: string;
  entry: WallpaperItem | null;
  shown: WallpaperItem | null;
  screens: readonly string[];
  locks: Record<string, WallpaperItem>;
  candidates: readonly WallpaperItem[];
  displayTitle(item: WallpaperItem): string;
  onOpenPicker(): void;
  set(item: WallpaperItem | null): void;
  send(perScreen: Record<string, WallpaperItem>): void;
}) {
  const { t } = useI18n();
  const preview = entry ?? shown;
  const anyLock = Object.keys(locks).length > 0;
  return (
    <section className="card screens-panel">
      <h3>
        {t("screensView.lockFor", { name: screenName })} <span className="chip chip--sm">{t(entry ? "screensView.lockCustomBadge" : "screensView.lockSyncedBadge")}</span>
      </h3>
      <div className="screens-panel__preview">
        {preview ? (
          <>
            <MediaThumb item={preview} />
            <span className="eyebrow">{t("screensView.lockPreviewLabel")}</span>
            <strong>{displayTitle(preview)}</strong>
            {displayTitle(preview) !== fileBaseName(preview.path) && <span className="muted small">{fileBaseName(preview.path)}</span>}
          </>
        ) : (
          <span className="muted">{t("screensView.lockPreviewEmpty")}</span>
        )}
      </div>
      <FileSelect
        label={t("screensView.lockFor", { name: screenName })}
        noneLabel={t("screensView.lockNone")}
        current={entry}
        files={candidates}
        titleOf={displayTitle}
        choose={set}
      />
      <button type="button" className="btn btn--sm" onClick={onOpenPicker}>
        {t("screensView.lockVisualPick")}
      </button>
      {shown?.kind === "Image" && entry && <p className="muted small">{t("screensView.lockImageNote")}</p>}
      {screens.length > 1 && (entry || anyLock) && (
        <div className="screens-panel__row">
          {entry && (
            <button
              type="button"
              className="btn btn--sm btn--ghost"
              disabled={screens.every((id) => locks[id]?.path === entry.path)}
              onClick={() => send(Object.fromEntries(screens.map((id) => [id, entry])))}
            >
              {t("screensView.lockApplyAll")}
            </button>
          )}
          {anyLock && (
            <button type="button" className="btn btn--sm btn--ghost" onClick={() => send({})}>
              {t("screensView.lockResetAll")}
            </button>
          )}
        </div>
      )}
      <p className="muted small">{t("screensView.lockHint")}</p>
    </section>
  );
}

export function FitPanel({
  screenName,
  value,
  shown,
  mediaSize,
  screenSize,
  onMeasure,
  choose,
}: {
  screenName: string;
  value: FitMode;
  shown: WallpaperItem | null;
  mediaSize: [number, number] | undefined;
  screenSize: SystemScreen | undefined;
  onMeasure?: (meta: MediaMeta) => void;
  choose(fit: FitMode): void;
}) {
  const { t } = useI18n();
  const sw = screenSize?.width_px;
  const sh = screenSize?.height_px;
  const rect = shown && mediaSize && sw && sh ? fitRect(value, mediaSize, [sw, sh]) : null;
  return (
    <section className="card screens-panel">
      <h3>{t("screensView.fitFor", { name: screenName })}</h3>
      <div className="screens-panel__row" role="radiogroup" aria-label={t("screensView.fitFor", { name: screenName })}>
        {FIT_MODES.map((mode) => (
          <button key={mode} type="button" role="radio" aria-checked={value === mode} className="btn btn--sm" onClick={() => choose(mode)}>
            {t(FIT_KEYS[mode])}
          </button>
        ))}
      </div>
      <div className="fit-preview" aria-label={t("screensView.fitPreview")} style={{ aspectRatio: sw && sh ? `${sw} / ${sh}` : "16 / 10" }}>
        {rect && shown ? (
          <span
            className="fit-preview__media"
            style={{ left: `${rect.x * 100}%`, top: `${rect.y * 100}%`, width: `${rect.width * 100}%`, height: `${rect.height * 100}%` }}
          >
            <MediaThumb item={shown} />
          </span>
        ) : shown ? (
          <>
            <span className="fit-preview__probe" hidden>
              <MediaThumb item={shown} onMeta={onMeasure} />
            </span>
            <span className="muted">{t("screensView.fitPreviewLoading")}</span>
          </>
        ) : (
          <span className="muted">{t("screensView.noWallpaper")}</span>
        )}
      </div>
      <p className="muted small">{t("screensView.fitHint")}</p>
    </section>
  );
}
