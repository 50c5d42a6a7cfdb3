import { useEffect, useState } from "react";
import { formatCount, hasRealStats, kindKey, localizedTitle, resolutionLabel } from "../../catalog/presentation";
import { useI18n } from "../../i18n/i18n";
import { previewClipUrl, type CatalogItem } from "../../service/catalog";
import { Icon } from "../Icon";
import { CatalogThumb, HoverClip, useHover } from "./media";

export interface CatalogCardProps {
  item: CatalogItem;
  onOpen(item: CatalogItem): void;
  onApply?(item: CatalogItem): void;
  onSelect?(item: CatalogItem): void;
  onFavorite?(item: CatalogItem): void;
  onAddToPlaylist?(item: CatalogItem): void;
  applyLabel?: string;
  selected?: boolean;
  favorite?: boolean;
}

/** The heart that saves an item among the favorites. */
export function FavoriteButton({ favorite, onToggle, size = 14 }: { favorite: boolean; onToggle(): void; size?: number }) {
  const { t } = useI18n();
  return (
    <button type="button" className="btn btn--icon" aria-label={t("home.save")} aria-pressed={favorite} onClick={onToggle}>
      <Icon name="heart" size={size} filled={favorite} />
    </button>
  );
}

/** The stats line: seconds of a video (else its kind), then the real counts. */
export function CardStats({ item }: { item: CatalogItem }) {
  const { t } = useI18n();
  const real = hasRealStats(item);
  return (
    <span className="card-stats">
      <span>{item.kind === "Video" && (item.duration ?? 0) > 0 ? `${item.duration} s` : t(kindKey(item, "catalog"))}</span>
      {real && (item.downloads ?? 0) > 0 && (
        <span title={t("detail.downloads", { n: formatCount(item.downloads!) })}>
          <Icon name="download" size={12} /> {formatCount(item.downloads!)}
        </span>
      )}
      {real && (item.likes ?? 0) > 0 && (
        <span>
          <Icon name="heart" size={12} /> {formatCount(item.likes!)}
        </span>
      )}
    </span>
  );
}

/** The media button of a card: the preview, the clip while hovered; a click selects (double click
 *  opens) when the card is selectable, else opens. */
export function CardMedia({
  item,
  selected,
  onSelect,
  onOpen,
  label,
}: {
  item: CatalogItem;
  selected?: boolean;
  onSelect?(item: CatalogItem): void;
  onOpen(item: CatalogItem): void;
  label: string;
}) {
  const { t } = useI18n();
  const { hovered, handlers } = useHover();
  const [clipFailed, setClipFailed] = useState(false);
  useEffect(() => setClipFailed(false), [item.id]);
  return (
    <button
      type="button"
      className="card-media"
      data-item-id={item.id}
      aria-label={label}
      aria-pressed={onSelect ? Boolean(selected) : undefined}
      onClick={() => (onSelect ? onSelect(item) : onOpen(item))}
      onDoubleClick={() => onSelect && onOpen(item)}
      {...handlers}
    >
      <CatalogThumb item={item} />
      <HoverClip src={clipFailed ? undefined : previewClipUrl(item)} active={hovered} onError={() => setClipFailed(true)} />
      <span className="card-badges">
        <span className="chip chip--sm">{resolutionLabel(item)}</span>
        <span className="chip chip--sm">
          <Icon name={item.kind === "Video" ? "play-circle" : "image"} size={12} /> {t(kindKey(item, "catalog"))}
        </span>
      </span>
    </button>
  );
}

export function CatalogCard(props: CatalogCardProps) {
  const { item, onOpen, onApply, onSelect, onFavorite, onAddToPlaylist, selected, favorite } = props;
  const { t, lang } = useI18n();
  const title = localizedTitle(item, lang);
  return (
    <article className={`catalog-card${selected ? " is-selected" : ""}`} aria-label={title}>
      <CardMedia item={item} selected={selected} onSelect={onSelect} onOpen={onOpen} label={title} />
      {onSelect && (
        <button type="button" className="btn btn--icon card-details" aria-label={t("home.details")} onClick={() => onOpen(item)}>
          <Icon name="arrow-right" />
        </button>
      )}
      {onApply && (
        <button type="button" className="btn btn--primary btn--sm card-cta" onClick={() => onApply(item)}>
          <Icon name="play-circle" size={14} /> {props.applyLabel ?? t("ui.setWallpaper")}
        </button>
      )}
      <div className="card-body">
        <span className="card-title" title={title}>
          {title}
        </span>
        <CardStats item={item} />
        {onAddToPlaylist && (
          <button type="button" className="btn btn--icon" aria-label={t("detail.addPlaylist")} onClick={() => onAddToPlaylist(item)}>
            <Icon name="plus" size={14} />
          </button>
        )}
        {onFavorite && <FavoriteButton favorite={Boolean(favorite)} onToggle={() => onFavorite(item)} />}
      </div>
    </article>
  );
}

/** One item large behind a preview, its clip alive only while the window is seen and focused. */
export function CatalogBackdrop({ item, playing }: { item: CatalogItem; playing: boolean }) {
  const [clipFailed, setClipFailed] = useState(false);
  const [visible, setVisible] = useState(() => !document.hidden);
  const [focused, setFocused] = useState(true);
  useEffect(() => setClipFailed(false), [item.id]);
  useEffect(() => {
    const onVisibility = () => setVisible(!document.hidden);
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
    };
  }, []);
  return (
    <div className="catalog-backdrop" aria-hidden="true" data-item-id={item.id}>
      <CatalogThumb item={item} className="catalog-backdrop__image" />
      <HoverClip
        src={clipFailed ? undefined : previewClipUrl(item)}
        active={playing && visible && focused}
        onError={() => setClipFailed(true)}
      />
      <div className="catalog-backdrop__shade" />
    </div>
  );
}
