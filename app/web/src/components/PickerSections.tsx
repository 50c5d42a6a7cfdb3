import type { ReactNode } from "react";
import { localizedTitle, resolutionLabel } from "../catalog/presentation";
import type { WallpaperItem } from "../engine/types";
import type { FavoritePick } from "../flows/favoritePick";
import { useI18n } from "../i18n/i18n";
import type { CatalogItem } from "../service/catalog";
import { fileBaseName } from "../shell/files";
import { CatalogThumb } from "./catalog/media";
import { Icon } from "./Icon";
import { MediaThumb } from "./MediaThumb";
import { WindowedGrid } from "./WindowedGrid";

// The two lists both wallpaper pickers show: the favorites from the catalog and the local files
// the engine already knows.

export function ActiveBadge() {
  const { t } = useI18n();
  return (
    <span className="chip chip--sm chip--accent">
      <Icon name="check" size={12} /> {t("screensView.lockPickerActive")}
    </span>
  );
}

/** The busy line (with cancel while a download is waited for) and the error line. */
export function PickerStatus({ pick, busyText, errorText }: { pick: FavoritePick; busyText: string; errorText: string }) {
  const { t } = useI18n();
  return (
    <>
      {pick.busy && pick.title !== "" && (
        <p className="wallpaper-picker__busy" role="status">
          {busyText}
          {pick.waiting && (
            <button type="button" className="btn btn--sm" onClick={pick.cancel}>
              {t("downloads.cancel")}
            </button>
          )}
        </p>
      )}
      {pick.error && (
        <p className="wallpaper-picker__error" role="alert">
          {errorText}
        </p>
      )}
    </>
  );
}

export function PickerCard({ pressed, disabled, onClick, thumb, children }: { pressed: boolean; disabled: boolean; onClick(): void; thumb: ReactNode; children: ReactNode }) {
  return (
    <button type="button" className="picker-card" aria-pressed={pressed} disabled={disabled} onClick={onClick}>
      <span className="picker-card__thumb">{thumb}</span>
      <span className="picker-card__text">{children}</span>
    </button>
  );
}

export function FavoriteCards({ favorites, activeId, disabled, onPick }: { favorites: readonly CatalogItem[]; activeId: string | null; disabled: boolean; onPick(item: CatalogItem): void }) {
  const { t, lang } = useI18n();
  return (
    <section className="picker-section">
      <h3>{t("screensView.lockPickerFavorites")}</h3>
      {favorites.length === 0 ? (
        <p className="muted">{t("screensView.lockPickerNoFavorites")}</p>
      ) : (
        <div className="picker-grid">
          {favorites.map((item) => (
            <PickerCard key={item.id} pressed={item.id === activeId} disabled={disabled} onClick={() => onPick(item)} thumb={<CatalogThumb item={item} />}>
              {item.id === activeId ? (
                <ActiveBadge />
              ) : (
                <span className="chip chip--sm">
                  <Icon name="heart" size={12} /> {t("library.favorite")}
                </span>
              )}
              <strong>{localizedTitle(item, lang)}</strong>
              <span className="muted small">{resolutionLabel(item)}</span>
            </PickerCard>
          ))}
        </div>
      )}
    </section>
  );
}

export function LocalCards({
  candidates,
  activePath,
  disabled,
  displayTitle,
  onPick,
  showKind,
}: {
  candidates: readonly WallpaperItem[];
  activePath: string | null;
  disabled: boolean;
  displayTitle(item: WallpaperItem): string;
  onPick(item: WallpaperItem): void;
  showKind?: boolean;
}) {
  const { t } = useI18n();
  return (
    <section className="picker-section">
      <h3>{t("screensView.lockPickerAvailable")}</h3>
      {candidates.length === 0 ? (
        <p className="muted">{t("screensView.lockPickerNoLocal")}</p>
      ) : (
        <WindowedGrid
          className="picker-grid"
          items={candidates}
          itemKey={(item) => item.path}
          render={(item) => {
            const title = displayTitle(item);
            const name = fileBaseName(item.path);
            return (
              <PickerCard pressed={item.path === activePath} disabled={disabled} onClick={() => onPick(item)} thumb={<MediaThumb item={item} />}>
                {item.path === activePath && <ActiveBadge />}
                <strong>{title}</strong>
                {name !== title ? <span className="muted small">{name}</span> : showKind && <span className="muted small">{item.kind}</span>}
              </PickerCard>
            );
          }}
        />
      )}
    </section>
  );
}
