import { localizedTitle } from "../../catalog/presentation";
import { CardMedia, CardStats, FavoriteButton } from "../../components/catalog/CatalogCard";
import { Icon } from "../../components/Icon";
import { useI18n } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";

/** Who an item's credit line names. */
export function curator(item: CatalogItem): string {
  return item.attribution || "Corvane";
}

export interface FavoriteProps {
  favorite?: boolean;
  onFavorite?(item: CatalogItem): void;
}

function Heart({ item, favorite, onFavorite }: FavoriteProps & { item: CatalogItem }) {
  return onFavorite ? <FavoriteButton favorite={Boolean(favorite)} onToggle={() => onFavorite(item)} /> : null;
}

/** A rail card: selects on click, opens on double click or with its details button. */
export function ShelfCard({
  item,
  favorite,
  onFavorite,
  selected,
  onSelect,
  onOpen,
  onApply,
  ctaLabel,
}: FavoriteProps & {
  item: CatalogItem;
  selected?: boolean;
  onSelect(item: CatalogItem): void;
  onOpen(item: CatalogItem): void;
  onApply(item: CatalogItem): void;
  ctaLabel: string;
}) {
  const { t, lang } = useI18n();
  const title = localizedTitle(item, lang);
  return (
    <article className={`catalog-card shelf-card${selected ? " is-selected" : ""}`} aria-label={title}>
      <CardMedia item={item} selected={selected} onSelect={onSelect} onOpen={onOpen} label={title} />
      <button type="button" className="btn btn--icon card-details" aria-label={`${t("home.details")}: ${title}`} onClick={() => onOpen(item)}>
        <Icon name="arrow-right" />
      </button>
      <button type="button" className="btn btn--primary btn--sm card-cta" onClick={() => onApply(item)}>
        <Icon name="play-circle" size={14} /> {ctaLabel}
      </button>
      <div className="card-body">
        <span className="card-title" title={title}>
          {title}
        </span>
        <CardStats item={item} />
        <Heart item={item} favorite={favorite} onFavorite={onFavorite} />
      </div>
    </article>
  );
}

/** The larger card of the selection and recommendation rails. */
export function PickCard({
  item,
  meta,
  favorite,
  selected,
  onSelect,
  onFavorite,
  onOpen,
  onApply,
  applyLabel,
  primary,
}: FavoriteProps & {
  item: CatalogItem;
  meta: string;
  selected?: boolean;
  onSelect(item: CatalogItem): void;
  onOpen(item: CatalogItem): void;
  onApply(item: CatalogItem): void;
  applyLabel: string;
  primary?: boolean;
}) {
  const { t, lang } = useI18n();
  const title = localizedTitle(item, lang);
  return (
    <article className={`pick-card${selected ? " is-selected" : ""}`} aria-label={title}>
      <CardMedia item={item} selected={selected} onSelect={onSelect} onOpen={onOpen} label={title} />
      <div className="pick-card__body">
        <div className="pick-card__head">
          <span className="card-title">{title}</span>
          <button type="button" className="btn btn--icon" aria-label={`${t("home.details")}: ${title}`} onClick={() => onOpen(item)}>
            <Icon name="arrow-right" />
          </button>
          <Heart item={item} favorite={favorite} onFavorite={onFavorite} />
        </div>
        <span className="muted">{meta}</span>
        <span className="muted small">{t("detail.curatedBy", { name: curator(item) })}</span>
        <button type="button" className={`btn btn--sm ${primary ? "btn--primary" : "btn--soft"}`} onClick={() => onApply(item)}>
          {applyLabel}
        </button>
      </div>
    </article>
  );
}

export function SkeletonCards({ n }: { n: number }) {
  return (
    <>
      {Array.from({ length: n }, (_, i) => (
        <div key={i} className="catalog-card f-skeleton" aria-hidden="true" />
      ))}
    </>
  );
}
