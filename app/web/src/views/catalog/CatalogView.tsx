import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { dedupeById } from "../../catalog/builtIn";
import { collectionTitle, localizedTitle, sectionTitle } from "../../catalog/presentation";
import { CatalogBackdrop, FavoriteButton } from "../../components/catalog/CatalogCard";
import { CatalogThumb } from "../../components/catalog/media";
import { OfflineBanner } from "../../components/catalog/toasts";
import { Icon } from "../../components/Icon";
import { dialogOpen } from "../../components/ModalDialog";
import type { ApplyProgress, ApplyResult } from "../../flows/apply";
import { useI18n } from "../../i18n/i18n";
import { useAppliedHistory } from "../../stores/appliedHistory";
import { useFavorites } from "../../stores/favorites";
import { useGrowingAnswer } from "../../service/growing";
import { buildTasteProfile, recommendFromHistory, tasteSignals } from "../../stores/taste";
import {
  CATEGORIES,
  listCollections,
  listSections,
  previewClipUrl,
  queryCatalog,
  type CatalogCollection,
  type CatalogItem,
  type CollectionsFn,
  type QueryFn,
  type SectionsFn,
} from "../../service/catalog";
import { curator, PickCard, ShelfCard, SkeletonCards } from "./cards";
import { useCategoryTiles, useFeed } from "./feeds";
import { applyLabel, metaLine, runApply, type ApplyMark } from "./labels";
import { shortcutHint } from "../../shell/desktopNames";
import "../../theme/catalog.css";

export interface ExplorePreset {
  q?: string;
  category?: string;
  sort?: "popular" | "latest";
  focusSearch?: boolean;
}

export const themePills = [
  { id: "all", es: "Todos", other: "All", tag: undefined },
  { id: "anime", es: "Anime", other: "Anime", tag: "anime" },
  { id: "cars", es: "Autos & JDM", other: "Cars & JDM", tag: "cars" },
  { id: "glamour", es: "Glamour & Bikini", other: "Glamour & Bikini", tag: "glamour" },
  { id: "lofi", es: "Lo-fi & Estudio", other: "Lo-fi & Study", tag: "lofi" },
  { id: "forest", es: "Bosques", other: "Forests", tag: "forest" },
  { id: "space", es: "Espacio", other: "Space", tag: "space" },
  { id: "minimal", es: "Minimal", other: "Minimal", tag: "minimal" },
] as const;

export interface CatalogViewProps {
  onOpen(item: CatalogItem): void;
  onApply(item: CatalogItem): Promise<ApplyResult>;
  onSeeAll(): void;
  onExplore?(preset: ExplorePreset): void;
  onOpenCollection(collection: CatalogCollection): void;
  transport?: QueryFn;
  collectionsTransport?: CollectionsFn;
  sectionsTransport?: SectionsFn;
  dusklineItems?: readonly CatalogItem[];
  applyProgressById?: Readonly<Record<string, ApplyProgress>>;
}

const defaultQuery = queryCatalog();
const defaultCollections = listCollections();
const defaultSections = listSections();
const FEATURED = { feed: "featured" };
const TRENDING = { feed: "trending" };
const LATEST = { feed: "latest" };
const NO_COLLECTIONS: CatalogCollection[] = [];

/** A rail with arrows that scroll it by a share of its width. */
function Rail({ label, share, children }: { label: string; share: number; children: ReactNode }) {
  const { t } = useI18n();
  const rail = useRef<HTMLDivElement>(null);
  const scroll = (direction: number) => rail.current?.scrollBy({ left: direction * share * rail.current.clientWidth, behavior: "smooth" });
  return (
    <div className="rail-wrap">
      <button type="button" className="btn btn--icon rail-arrow" aria-label={t("home.prev")} onClick={() => scroll(-1)}>
        <Icon name="chevron-left" />
      </button>
      <div ref={rail} className="rail" role="list" aria-label={label}>
        {children}
      </div>
      <button type="button" className="btn btn--icon rail-arrow" aria-label={t("home.next")} onClick={() => scroll(1)}>
        <Icon name="chevron-right" />
      </button>
    </div>
  );
}

function ShelfHead({ title, tag, sub, action }: { title: string; tag?: string; sub?: string; action?: ReactNode }) {
  return (
    <header className="shelf-head">
      <div>
        <h2>
          {title} {tag && <span className="chip chip--sm chip--accent">{tag}</span>}
        </h2>
        {sub && <p className="muted">{sub}</p>}
      </div>
      {action}
    </header>
  );
}

export function CatalogView(props: CatalogViewProps) {
  const {
    onOpen,
    onApply,
    onSeeAll,
    onOpenCollection,
    transport = defaultQuery,
    collectionsTransport = defaultCollections,
    sectionsTransport = defaultSections,
    dusklineItems = [],
    applyProgressById = {},
  } = props;
  const { t, lang } = useI18n();
  const explore = useCallback((preset: ExplorePreset) => (props.onExplore ? props.onExplore(preset) : onSeeAll()), [props, onSeeAll]);
  const [selected, setSelected] = useState<CatalogItem | null>(null);
  const [playing, setPlaying] = useState(true);
  const [featured, retryFeatured] = useFeed(transport, FEATURED);
  const [trending, retryTrending] = useFeed(transport, TRENDING);
  const [latest] = useFeed(transport, LATEST);
  const [marks, setMarks] = useState<Record<string, ApplyMark>>({});
  const [themeTag, setThemeTag] = useState<string | undefined>(undefined);
  const tiles = useCategoryTiles(transport);
  const favorites = useFavorites<CatalogItem>();
  const applied = useAppliedHistory<CatalogItem>();
  const hero = useRef<HTMLElement>(null);

  const sectionsAnswer = useGrowingAnswer(useCallback(() => sectionsTransport("app"), [sectionsTransport]));
  const sections = useMemo(
    () =>
      (sectionsAnswer?.sections ?? []).filter((s) => s.active && s.target !== "web" && s.target !== "explore" && s.items?.length > 0),
    [sectionsAnswer],
  );
  const collections = useGrowingAnswer(collectionsTransport)?.collections ?? NO_COLLECTIONS;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "k" && !dialogOpen()) {
        event.preventDefault();
        explore({ focusSearch: true });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [explore]);

  const heroSection = sections.find((s) => s.layout === "hero") ?? sections.find((s) => s.layout === "featured");
  const shelves = sections.filter((s) => s !== heroSection);
  const candidates = heroSection?.items.length ? heroSection.items : featured.items.length ? featured.items : trending.items;
  const heroItem = selected ?? candidates[0];
  const strip = useMemo(() => {
    const first = candidates.slice(0, 7);
    return selected && !first.some((i) => i.id === selected.id) ? [...candidates.slice(0, 6), selected] : first;
  }, [candidates, selected]);
  const pool = useMemo(() => dedupeById([...featured.items, ...trending.items]), [featured.items, trending.items]);
  const recommendations = useMemo(
    () => recommendFromHistory(buildTasteProfile(tasteSignals(favorites.entries, applied), Date.now()), pool),
    [favorites.entries, applied, pool],
  );
  const newReleases = useMemo(() => {
    const taken = new Set([...candidates.slice(0, 7), ...trending.items.slice(0, 8)].map((i) => i.id));
    return latest.items.filter((i) => !taken.has(i.id)).slice(0, 4);
  }, [candidates, trending.items, latest.items]);
  const grid = themeTag ? trending.items.filter((i) => i.tags?.includes(themeTag)) : trending.items.slice(0, 8);

  const setMark = useCallback(
    (id: string, mark: ApplyMark | undefined) =>
      setMarks((all) => {
        const { [id]: _old, ...rest } = all;
        void _old;
        return mark ? { ...rest, [id]: mark } : rest;
      }),
    [],
  );
  const apply = (item: CatalogItem) => {
    if (applyProgressById[item.id] || marks[item.id] === "applying") return;
    void runApply(item, onApply, setMark);
  };
  const label = (item: CatalogItem, fallback = t("ui.setWallpaper")) => applyLabel(t, applyProgressById[item.id], marks[item.id], fallback);
  const select = (item: CatalogItem, scroll: boolean) => {
    setSelected(item);
    if (scroll) hero.current?.scrollIntoView({ behavior: "smooth", block: "nearest" });
  };
  const favoriteProps = (item: CatalogItem) => ({ favorite: favorites.has(item.id), onFavorite: favorites.toggle });
  const heroMark = heroItem ? marks[heroItem.id] : undefined;
  const shelfCard = (item: CatalogItem) => (
    <ShelfCard
      key={item.id}
      item={item}
      {...favoriteProps(item)}
      selected={item.id === heroItem?.id}
      onSelect={(i) => select(i, true)}
      onOpen={onOpen}
      onApply={apply}
      ctaLabel={label(item)}
    />
  );
  const pickCard = (item: CatalogItem, primary = false) => (
    <PickCard
      key={item.id}
      item={item}
      meta={metaLine(t, item)}
      {...favoriteProps(item)}
      selected={item.id === heroItem?.id}
      onSelect={(i) => select(i, true)}
      onOpen={onOpen}
      onApply={apply}
      applyLabel={label(item, t("card.apply"))}
      primary={primary}
    />
  );

  return (
    <div className="view view--catalog" data-view="catalog">
      {heroItem ? (
        <section ref={hero} className="hero">
          <CatalogBackdrop item={heroItem} playing={playing} />
          <div className="hero__content">
            <div className="hero__top">
              <span className="chip chip--accent">
                {selected ? t("home.previewTag") : (heroSection?.badge ?? t("home.topWallpapers"))}
              </span>
              <button type="button" className="btn btn--ghost btn--sm" onClick={() => explore({ focusSearch: true })}>
                <Icon name="search" size={14} /> {t("home.searchInExplore")} <kbd>{shortcutHint("K")}</kbd>
              </button>
            </div>
            <p className="eyebrow">{heroSection && !selected ? sectionTitle(heroSection, lang) : t("home.topWallpapers")}</p>
            <h2 className="hero__title">{localizedTitle(heroItem, lang)}</h2>
            <p className="muted">{metaLine(t, heroItem)}</p>
            <p className="muted small">{t("detail.curatedBy", { name: curator(heroItem) })}</p>
            <div className="hero__actions">
              <button
                type="button"
                className="btn btn--primary"
                disabled={Boolean(applyProgressById[heroItem.id]) || heroMark === "applying"}
                onClick={() => apply(heroItem)}
              >
                {label(heroItem)}
              </button>
              <button type="button" className="btn btn--soft" onClick={() => onOpen(heroItem)}>
                {t("home.details")}
              </button>
              {pool.length > 1 && (
                <button
                  type="button"
                  className="btn btn--soft"
                  onClick={() => {
                    const others = pool.filter((i) => i.id !== heroItem.id);
                    setSelected(others[Math.floor(Math.random() * others.length)] ?? heroItem);
                  }}
                >
                  <Icon name="shuffle" size={14} /> {t("home.surprise")}
                </button>
              )}
              <FavoriteButton favorite={favorites.has(heroItem.id)} onToggle={() => favorites.toggle(heroItem)} size={18} />
              {heroItem.kind === "Video" && previewClipUrl(heroItem) && (
                <button type="button" className="btn btn--soft btn--sm" onClick={() => setPlaying((p) => !p)}>
                  {playing ? t("detail.pause") : t("detail.play")}
                </button>
              )}
            </div>
            <p className="hero__status" role="status">
              {heroMark === "error" ? t("home.applyError") : heroMark === "applied" ? t("detail.applied") : ""}
            </p>
          </div>
          <div className="hero__strip" role="group" aria-label={t("home.featuredLabel")}>
            {strip.map((item, index) => (
              <button
                key={item.id}
                type="button"
                className="hero__thumb"
                data-item-id={item.id}
                aria-pressed={item.id === heroItem.id}
                aria-label={t("home.featuredSelect", { n: index + 1 })}
                title={localizedTitle(item, lang)}
                onClick={() => select(item, false)}
              >
                <CatalogThumb item={item} />
              </button>
            ))}
          </div>
        </section>
      ) : featured.loading ? (
        <section className="hero hero--loading f-skeleton" aria-busy="true" />
      ) : null}

      {featured.error ? (
        <div className="offline-note">
          <OfflineBanner />
          <button type="button" className="link-btn" onClick={retryFeatured}>
            {t("home.retry")}
          </button>
        </div>
      ) : (featured.degraded || trending.degraded) && !trending.error ? (
        <p className="offline-note" role="status">
          {t("catalog.offline")}{" "}
          <button
            type="button"
            className="link-btn"
            onClick={() => {
              retryFeatured();
              retryTrending();
            }}
          >
            {t("home.retry")}
          </button>
        </p>
      ) : null}

      {shelves.map((section) => (
        <section key={section.id} className="shelf" data-section-id={section.id}>
          <ShelfHead
            title={sectionTitle(section, lang)}
            tag={section.badge}
            sub={section.subtitle}
            action={
              <button type="button" className="link-btn" onClick={() => explore({})}>
                {t("home.exploreAll")}
              </button>
            }
          />
          <Rail label={sectionTitle(section, lang)} share={0.85}>
            {section.items.slice(0, 12).map(shelfCard)}
          </Rail>
        </section>
      ))}

      <section className="shelf">
        <ShelfHead
          title={t("home.browseByCategory")}
          sub={t("home.browseByCategorySub")}
          action={
            <button type="button" className="link-btn" onClick={() => explore({})}>
              {t("home.exploreAll")}
            </button>
          }
        />
        <Rail label={t("home.browseByCategory")} share={0.85}>
          {CATEGORIES.map((category) => {
            const tile = tiles[category];
            return (
              <button key={category} type="button" className="category-tile" onClick={() => explore({ category })}>
                <span className="category-tile__mosaic">
                  {[0, 1, 2, 3].map((i) =>
                    tile.status === "ready" ? (
                      <span key={i} className="category-tile__cell">
                        {tile.items[i] && <CatalogThumb item={tile.items[i]} />}
                      </span>
                    ) : (
                      <span key={i} className="category-tile__cell f-skeleton" />
                    ),
                  )}
                </span>
                <span className="category-tile__name">{t(`category.${category}`)}</span>
              </button>
            );
          })}
        </Rail>
      </section>

      {newReleases.length > 0 && (
        <section className="shelf">
          <ShelfHead
            title={t("home.newReleases")}
            tag={t("home.newReleasesTag")}
            sub={t("home.newReleasesSub")}
            action={
              <button type="button" className="link-btn" onClick={() => explore({ sort: "latest" })}>
                {t("home.exploreAll")}
              </button>
            }
          />
          <div className="catalog-grid">
            {newReleases.map(shelfCard)}
          </div>
        </section>
      )}

      <section className="shelf" data-shelf="trending">
        <ShelfHead
          title={t("home.trending")}
          tag={t("home.trendingTag")}
          sub={t("home.trendingSub")}
          action={
            <button type="button" className="link-btn" onClick={onSeeAll}>
              {t("home.seeAll")}
            </button>
          }
        />
        {dusklineItems.length > 0 && (
          <div className="pill-bar" role="group" aria-label="Corvane Duskline">
            <span className="chip chip--sm">{t("ui.filtersLabel")}</span>
            {themePills.map((pill) => (
              <button
                key={pill.id}
                type="button"
                className="chip"
                aria-pressed={pill.tag === themeTag}
                onClick={() => setThemeTag(pill.tag === undefined || pill.tag === themeTag ? undefined : pill.tag)}
              >
                {lang === "es" ? pill.es : pill.other}
              </button>
            ))}
          </div>
        )}
        {trending.error ? (
          <p className="muted">
            {t("catalog.backendError")}{" "}
            <button type="button" className="link-btn" onClick={retryTrending}>
              {t("home.retry")}
            </button>
          </p>
        ) : !trending.loading && grid.length === 0 ? (
          <p className="muted">{t("catalog.noResults")}</p>
        ) : (
          <div className="catalog-grid" data-grid="trending">
            {trending.loading && grid.length === 0 ? (
              <SkeletonCards n={4} />
            ) : (
              grid.map(shelfCard)
            )}
          </div>
        )}
      </section>

      {!themeTag && (
        <section className="shelf">
          <ShelfHead title={t("home.selection")} tag={t("home.selectionTag")} sub={t("home.selectionSub")} />
          <Rail label={t("home.selection")} share={0.8}>
            {featured.loading && featured.items.length === 0 ? (
              <SkeletonCards n={4} />
            ) : (
              featured.items.slice(0, 8).map((item, index) => pickCard(item, index === 0 && !marks[item.id]))
            )}
          </Rail>
        </section>
      )}

      {!themeTag && collections.length > 0 && (
        <section className="shelf">
          <ShelfHead title={t("collections.rowTitle")} sub={t("collections.rowSub")} />
          <div className="collection-row">
            {collections.map((collection) => (
              <button
                key={collection.id}
                type="button"
                className="collection-card"
                data-collection-id={collection.id}
                onClick={() => onOpenCollection(collection)}
              >
                {collection.cover ? <CatalogThumb item={collection.cover} /> : <span className="collection-card__empty" />}
                <span className="collection-card__title">{collectionTitle(collection, lang)}</span>
                <span className="muted small">{t("collections.count", { n: collection.itemCount })}</span>
              </button>
            ))}
          </div>
        </section>
      )}

      {!themeTag && recommendations.length > 0 && (
        <section className="shelf">
          <ShelfHead title={t("recommend.rowTitle")} tag={t("recommend.rowTag")} sub={t("recommend.rowSub")} />
          <Rail label={t("recommend.rowTitle")} share={0.8}>
            {recommendations.map((item) => pickCard(item))}
          </Rail>
        </section>
      )}
    </div>
  );
}
