import { useMemo } from "react";
import { Icon } from "../../components/Icon";
import { MediaThumb } from "../../components/MediaThumb";
import { ModalDialog } from "../../components/ModalDialog";
import { ActiveBadge, FavoriteCards, LocalCards, PickerCard, PickerStatus } from "../../components/PickerSections";
import type { DaemonClient } from "../../engine/client";
import { useDaemon } from "../../engine/hooks";
import type { WallpaperItem } from "../../engine/types";
import { localCopyOf, useFavoritePick } from "../../flows/favoritePick";
import { useI18n } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";

export interface LockScreenPickerProps {
  client: DaemonClient;
  screenName: string;
  shownItem: WallpaperItem | null;
  lockEntry: WallpaperItem | null;
  candidates: readonly WallpaperItem[];
  favorites: readonly CatalogItem[];
  onPick(item: WallpaperItem | null): void;
  onClose(): void;
  displayTitle(item: WallpaperItem): string;
}

/** Chooses one screen's lock-screen picture, with previews. */
export function LockScreenPicker(props: LockScreenPickerProps) {
  const { client, screenName, shownItem, lockEntry, candidates, favorites, onClose } = props;
  const { t, lang } = useI18n();
  const state = useDaemon(client).state;
  const downloads = useMemo(() => state?.downloads ?? [], [state?.downloads]);
  const done = (item: WallpaperItem | null) => {
    props.onPick(item);
    onClose();
  };
  const pick = useFavoritePick(client, downloads, lang, done);
  const activeFavorite = lockEntry ? (favorites.find((item) => localCopyOf(item, candidates, downloads)?.path === lockEntry.path)?.id ?? null) : null;

  return (
    <ModalDialog label={t("screensView.lockPickerTitle", { name: screenName })} onCancel={() => !pick.busy && onClose()} className="wallpaper-picker">
      <header className="modal__head">
        <button type="button" className="btn btn--ghost" disabled={pick.busy} onClick={onClose}>
          <Icon name="arrow-left" size={16} /> {t("screensView.lockPickerBack")}
        </button>
        <h2>{t("screensView.lockPickerTitle", { name: screenName })}</h2>
      </header>
      <PickerStatus pick={pick} busyText={t("screensView.lockPickerDownloading", { title: pick.title })} errorText={t("screensView.lockPickerDownloadError")} />
      <section className="picker-section">
        <h3>{t("screensView.lockSyncedBadge")}</h3>
        <div className="picker-grid">
          <PickerCard pressed={!lockEntry} disabled={pick.busy} onClick={() => done(null)} thumb={shownItem ? <MediaThumb item={shownItem} /> : <Icon name="shield" size={28} />}>
            {!lockEntry && <ActiveBadge />}
            <strong>{t("screensView.lockNone")}</strong>
            <span className="muted small">{t("screensView.lockPickerSyncHint", { name: screenName })}</span>
          </PickerCard>
        </div>
      </section>
      <FavoriteCards favorites={favorites} activeId={activeFavorite} disabled={pick.busy} onPick={(item) => pick.pickFavorite(item, candidates)} />
      <LocalCards candidates={candidates} activePath={lockEntry?.path ?? null} disabled={pick.busy} displayTitle={props.displayTitle} onPick={(item) => !pick.busy && done(item)} />
    </ModalDialog>
  );
}
