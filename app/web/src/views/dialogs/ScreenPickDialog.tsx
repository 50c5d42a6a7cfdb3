import { CatalogThumb } from "../../components/catalog/media";
import { Icon } from "../../components/Icon";
import { MediaThumb } from "../../components/MediaThumb";
import { ModalDialog } from "../../components/ModalDialog";
import type { WallpaperItem } from "../../engine/types";
import { useI18n } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";
import { fileBaseName } from "../../shell/files";
import { screenMeta, type ScreenChoice } from "../detail/screens";

/** Where to apply: every screen, or one of them. */
export function ScreenPickDialog({
  title,
  item,
  local,
  screens,
  onChoose,
  onCancel,
}: {
  title: string;
  item?: CatalogItem;
  local?: WallpaperItem;
  screens: ScreenChoice[];
  onChoose(screens: string[]): void;
  onCancel(): void;
}) {
  const { t } = useI18n();
  const n = screens.length;
  return (
    <ModalDialog label={t("screenPick.title")} onCancel={onCancel} className="screen-pick">
      <header className="modal__head">
        <div>
          <p className="eyebrow">{t("screenPick.over")}</p>
          <h2>{t("screenPick.title")}</h2>
        </div>
        <button type="button" className="btn btn--icon" aria-label={t("scenesPicker.close")} onClick={onCancel}>
          <Icon name="x" />
        </button>
      </header>
      <div className="screen-pick__item">
        <span className="screen-pick__thumb">{item ? <CatalogThumb item={item} /> : local ? <MediaThumb item={local} /> : null}</span>
        <div>
          <strong>{title}</strong>
          <p className="muted small">{t("screenPick.subtitle", { n })}</p>
        </div>
      </div>
      <div className="screen-pick__list">
        <button type="button" className="screen-card" onClick={() => onChoose([])}>
          <Icon name="monitors" />
          <span>
            <strong>{t("picker.allDisplays")}</strong> <span className="chip chip--sm">{t("detail.screensDetected", { n })}</span>
            <span className="muted small block">{t("screenPick.allDesc", { n })}</span>
          </span>
        </button>
        {screens.map((screen, index) => {
          const numbered = t("detail.screenN", { n: index + 1 });
          const meta = [screenMeta(screen), screen.currentWallpaper && t("picker.currently", { name: fileBaseName(screen.currentWallpaper.path) })]
            .filter(Boolean)
            .join(" · ");
          return (
            <button key={screen.id} type="button" className="screen-card" data-screen-id={screen.id} onClick={() => onChoose([screen.id])}>
              <Icon name="monitor" />
              <span>
                <strong>{screen.name || numbered}</strong> {screen.name && <span className="chip chip--sm">{numbered}</span>}
                {meta && <span className="muted small block">{meta}</span>}
              </span>
            </button>
          );
        })}
      </div>
      <footer className="modal__foot">
        <button type="button" className="btn btn--ghost" onClick={onCancel}>
          {t("playlists.cancel")}
        </button>
      </footer>
    </ModalDialog>
  );
}
