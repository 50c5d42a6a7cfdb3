import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { dedupeById } from "../../catalog/builtIn";
import { localizedTitle, sectionTitle } from "../../catalog/presentation";
import { CatalogBackdrop, CatalogCard, FavoriteButton } from "../../components/catalog/CatalogCard";
import { OfflineRetry } from "../../components/catalog/toasts";
import { Icon } from "../../components/Icon";
import { dialogOpen } from "../../components/ModalDialog";
import type { ApplyProgress, ApplyResult } from "../../flows/apply";
import { useI18n } from "../../i18n/i18n";
import {
  CATEGORIES,
  COLOR_NAMES,
  COLORS,
  MOTIONS,
  previewClipUrl,
  queryCatalog,
  sortByScreenFit,
  windowScreenShape,
  type CatalogItem,
  type ItemsAnswer,
  type QueryFn,
  type ScreenShape,
  type SectionsFn,
} from "../../service/catalog";
import { useGrowingAnswer, useQuietRecheck } from "../../service/growing";
import { useFavorites } from "../../stores/favorites";
import type { ExplorePreset } from "../catalog/CatalogView";
import { SkeletonCards } from "../catalog/cards";
import { applyLabel, metaLine, type ApplyMark } from "../catalog/labels";
import { shortcutHint } from "../../shell/desktopNames";
import "../../theme/catalog.css";

export const PAGE = 30;
export const DEBOUNCE_MS = 250;
const defaultQuery = queryCatalog();

type Kind = "all" | "Video" | "Image";

export interface ExploreViewProps {
  onOpen(item: CatalogItem): void;
  onApply?(item: CatalogItem): Promise<ApplyResult>;
  onAddToPlaylist?(item: CatalogItem): void;
  preset?: ExplorePreset | null;
  screenCount?: number;
  onConfigureScreens?(): void;
  screen?: ScreenShape;
  transport?: QueryFn;
  sectionsTransport?: SectionsFn;
  applyProgressById?: Readonly<Record<string, ApplyProgress>>;
}

const NO_RESULTS: CatalogItem[] = [];

export function ExploreView(props: ExploreViewProps) {
  const { onOpen, onApply, onAddToPlaylist, preset, screenCount = 0, onConfigureScreens, transport = defaultQuery, sectionsTransport } = props;
  const applyProgressById = props.applyProgressById ?? {};
  const { t, lang } = useI18n();
  const [text, setText] = useState(preset?.q ?? "");
  const [category, setCategory] = useState<string | undefined>(preset?.category);
  const [color, setColor] = useState<string | undefined>();
  const [motion, setMotion] = useState<string | undefined>();
  const [kind, setKind] = useState<Kind>("all");
  const [order, setOrder] = useState<"popular" | "latest">(preset?.sort ?? "popular");
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [previewed, setPreviewed] = useState<CatalogItem | null>(null);
  const [playing, setPlaying] = useState(true);
  const [applyState, setApplyState] = useState<{ id: string; mark: ApplyMark } | null>(null);
  const busy = useRef(false);
  const [retries, setRetries] = useState(0);
  const [visible, setVisible] = useState(PAGE);
  const [section, setSection] = useState<string | undefined>();
  const search = useRef<HTMLInputElement>(null);
  const favorites = useFavorites<CatalogItem>();
  const top = useRef<HTMLDivElement>(null);

  const sectionsAnswer = useGrowingAnswer(
    useCallback(() => (sectionsTransport ? sectionsTransport("explore") : Promise.resolve({ sections: [] })), [sectionsTransport]),
  );
  const sections = useMemo(
    () =>
      (sectionsAnswer?.sections ?? []).filter((s) => s.active && (s.target === "explore" || s.target === "all") && s.items?.length > 0),
    [sectionsAnswer],
  );

  // A preset arriving after mount (the shell gives each a fresh identity).
  const seenPreset = useRef(preset);
  useEffect(() => {
    if (!preset) return;
    if (seenPreset.current !== preset) {
      if (preset.q !== undefined) setText(preset.q);
      if (preset.category !== undefined) setCategory(preset.category);
      if (preset.sort !== undefined) setOrder(preset.sort);
    }
    seenPreset.current = preset;
    if (preset.category !== undefined || preset.sort !== undefined) {
      setColor(undefined);
      setMotion(undefined);
      setKind("all");
    }
    setPreviewed(null);
    if (preset.focusSearch) requestAnimationFrame(() => search.current?.focus());
  }, [preset]);

  // A re-ask while the catalog grows keeps the results on screen until its answer replaces them.
  const [answer, setAnswer] = useState<ItemsAnswer | null>(null);
  const takeQuiet = useQuietRecheck(answer, () => setRetries((n) => n + 1));
  const results = answer?.items ?? NO_RESULTS;
  const degraded = Boolean(answer?.degraded);

  useEffect(() => {
    let live = true;
    const quiet = takeQuiet();
    if (!quiet) setLoading(true);
    const timer = setTimeout(() => {
      transport({
        q: text.trim() || undefined,
        category,
        color,
        motion,
        kind: kind === "all" ? undefined : kind,
        feed: order === "latest" ? "latest" : "trending",
        limit: 200,
      }).then(
        (fresh) => {
          if (!live) return;
          setAnswer(fresh);
          setFailed(false);
          setLoading(false);
        },
        () => {
          if (!live) return;
          if (quiet) return setAnswer((old) => old && { ...old });
          setAnswer(null);
          setFailed(true);
          setLoading(false);
        },
      );
    }, DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [transport, text, category, color, motion, kind, order, retries]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (dialogOpen()) return;
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        search.current?.focus();
      } else if (event.key === "Escape") setPreviewed(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The window's shape read once per mount: a fresh object per render would re-sort every time.
  const [windowShape] = useState(windowScreenShape);
  const screen = props.screen ?? windowShape;
  const noFilter = !text.trim() && !category && !color && !motion && kind === "all" && !section;
  const list = useMemo(() => {
    const chosen = sections.find((s) => s.id === section);
    if (chosen) return chosen.items;
    const ordered = sortByScreenFit(results, screen);
    if (noFilter && order === "popular" && sections.length > 0) {
      const curated = dedupeById(sections.flatMap((s) => s.items));
      const ids = new Set(curated.map((i) => i.id));
      return [...curated, ...ordered.filter((i) => !ids.has(i.id))];
    }
    return ordered;
  }, [sections, section, results, noFilter, order, screen]);
  useEffect(() => setVisible(PAGE), [list]);

  const clearFilters = () => {
    setText("");
    setCategory(undefined);
    setColor(undefined);
    setMotion(undefined);
    setKind("all");
    setSection(undefined);
  };
  const apply = async (item: CatalogItem) => {
    if (!onApply || busy.current || applyProgressById[item.id]) return;
    busy.current = true;
    setApplyState({ id: item.id, mark: "applying" });
    try {
      const result = await onApply(item);
      setApplyState(result === "cancelled" ? null : { id: item.id, mark: result ? "applied" : "error" });
    } catch {
      setApplyState({ id: item.id, mark: "error" });
    } finally {
      busy.current = false;
    }
  };
  const label = (item: CatalogItem) =>
    applyLabel(t, applyProgressById[item.id], applyState?.id === item.id ? applyState.mark : undefined, t("ui.setWallpaper"));
  const surprise = () => {
    const others = list.filter((i) => i.id !== previewed?.id);
    const from = others.length > 0 ? others : list;
    setPreviewed(from[Math.floor(Math.random() * from.length)]);
  };
  const step = (by: number) => {
    const at = list.findIndex((i) => i.id === previewed?.id);
    if (at < 0 || list.length < 2) return;
    setPreviewed(list[(at + by + list.length) % list.length]);
  };
  const filterCount = [color, motion, kind === "all" ? undefined : kind].filter(Boolean).length;
  const chosenSection = sections.find((s) => s.id === section);
  const removable: { key: string; text: string; label: string; clear(): void }[] = [];
  if (text.trim()) removable.push({ key: "q", text: `“${text.trim()}”`, label: t("ui.clearSearch"), clear: () => setText("") });
  if (chosenSection)
    removable.push({ key: "s", text: sectionTitle(chosenSection, lang), label: t("ui.dismiss"), clear: () => setSection(undefined) });
  if (category) removable.push({ key: "c", text: t(`category.${category}`), label: t("ui.dismiss"), clear: () => setCategory(undefined) });
  if (kind !== "all")
    removable.push({ key: "k", text: t(kind === "Video" ? "explore.video" : "explore.images"), label: t("ui.dismiss"), clear: () => setKind("all") });
  if (color) removable.push({ key: "o", text: t(`color.${color}`), label: t("ui.dismiss"), clear: () => setColor(undefined) });
  if (motion) removable.push({ key: "m", text: t(`motion.${motion}`), label: t("ui.dismiss"), clear: () => setMotion(undefined) });
  const previewMark = previewed && applyState?.id === previewed.id ? applyState.mark : undefined;

  return (
    <div ref={top} className="view view--explore" data-view="explore">
      <div className="explore-toolbar">
        <form className="explore-search" role="search" onSubmit={(e) => e.preventDefault()}>
          <Icon name="search" size={16} />
          <input
            ref={search}
            type="search"
            value={text}
            placeholder={t("explore.searchPlaceholder")}
            aria-label={t("explore.searchPlaceholder")}
            onChange={(e) => setText(e.target.value)}
          />
          {text && (
            <button type="button" className="btn btn--icon" aria-label={t("ui.clearSearch")} onClick={() => setText("")}>
              <Icon name="x" size={14} />
            </button>
          )}
          <kbd>{shortcutHint("K")}</kbd>
        </form>
        <label className="explore-sort">
          <span>{t("explore.sortBy")}</span>
          <select value={order} onChange={(e) => setOrder(e.target.value as "popular" | "latest")}>
            <option value="popular">{t("explore.sortPopular")}</option>
            <option value="latest">{t("explore.sortLatest")}</option>
          </select>
        </label>
        {list.length > 1 && (
          <button type="button" className="btn btn--soft btn--sm" onClick={surprise}>
            <Icon name="shuffle" size={14} /> {t("home.surprise")}
          </button>
        )}
      </div>

      <div className="explore-tabs" role="group" aria-label={t("ui.categoriesLabel")}>
        {sections.map((s) => (
          <button key={s.id} type="button" className="chip" aria-pressed={section === s.id} onClick={() => setSection(section === s.id ? undefined : s.id)}>
            <Icon name="sparkle" size={12} /> {sectionTitle(s, lang)}
          </button>
        ))}
        {CATEGORIES.map((c) => (
          <button
            key={c}
            type="button"
            className="chip"
            aria-pressed={category === c}
            onClick={() => {
              setSection(undefined);
              setCategory(category === c ? undefined : c);
            }}
          >
            {t(`category.${c}`)}
          </button>
        ))}
      </div>

      <div className="explore-filters">
        <button type="button" className="chip" aria-pressed={noFilter} onClick={clearFilters}>
          {t("ui.chipAll")}
        </button>
        <details>
          <summary>
            {t("ui.moreFilters")}
            {filterCount > 0 ? ` (${filterCount})` : ""}
          </summary>
          <div className="explore-filters__more">
            {COLOR_NAMES.map((c) => (
              <button key={c} type="button" className="chip swatch-chip" title={t(`color.${c}`)} aria-pressed={color === c} onClick={() => setColor(color === c ? undefined : c)}>
                <span className="swatch" style={{ background: COLORS[c] }} />
                <span className="visually-hidden">{t(`color.${c}`)}</span>
              </button>
            ))}
            {MOTIONS.map((m) => (
              <button key={m} type="button" className="chip" aria-pressed={motion === m} onClick={() => setMotion(motion === m ? undefined : m)}>
                {t(`motion.${m}`)}
              </button>
            ))}
            <button type="button" className="chip" aria-pressed={kind === "Video"} onClick={() => setKind(kind === "Video" ? "all" : "Video")}>
              {t("explore.video")}
            </button>
            <button type="button" className="chip" aria-pressed={kind === "Image"} onClick={() => setKind(kind === "Image" ? "all" : "Image")}>
              {t("explore.images")}
            </button>
          </div>
        </details>
      </div>

      {!noFilter && (
        <div className="explore-active">
          <span>{t("explore.results", { n: list.length })}</span>
          {removable.map((chip) => (
            <span key={chip.key} className="chip chip--sm">
              {chip.text}
              <button type="button" className="btn btn--icon" aria-label={chip.label} onClick={chip.clear}>
                <Icon name="x" size={12} />
              </button>
            </span>
          ))}
          <button type="button" className="link-btn" onClick={clearFilters}>
            {t("home.clearFilters")}
          </button>
        </div>
      )}

      {screenCount > 1 && onConfigureScreens && (
        <div className="explore-multi">
          <strong>{t("explore.multiTitle")}</strong> <span>{t("explore.multiText")}</span>{" "}
          <button type="button" className="link-btn" onClick={onConfigureScreens}>
            {t("explore.multiCta")}
          </button>
        </div>
      )}

      {degraded && (
        <p className="offline-note" role="status">
          {t("catalog.offline")}
        </p>
      )}
      {failed ? (
        <OfflineRetry onRetry={() => setRetries((n) => n + 1)} />
      ) : loading && list.length === 0 ? (
        <div className="catalog-grid">
          <SkeletonCards n={8} />
        </div>
      ) : list.length === 0 ? (
        <p className="muted">{t("catalog.noResults")}</p>
      ) : null}

      <div className="catalog-grid" data-grid="explore">
        {list.slice(0, visible).map((item) => (
          <CatalogCard
            key={item.id}
            item={item}
            onOpen={onOpen}
            onApply={onApply ? (i) => void apply(i) : undefined}
            applyLabel={label(item)}
            onSelect={setPreviewed}
            selected={previewed?.id === item.id}
            favorite={favorites.has(item.id)}
            onFavorite={favorites.toggle}
            onAddToPlaylist={onAddToPlaylist}
          />
        ))}
      </div>
      <div className="explore-more">
        {visible < list.length && (
          <button type="button" className="btn btn--soft" onClick={() => setVisible((n) => n + PAGE)}>
            {t("home.next")}
          </button>
        )}
        {visible > PAGE && (
          <button type="button" className="link-btn" onClick={() => top.current?.scrollIntoView({ behavior: "smooth" })}>
            {t("explore.backToTop")}
          </button>
        )}
      </div>

      {previewed && (
        <div className="theater" onMouseDown={(e) => e.target === e.currentTarget && setPreviewed(null)}>
          <div className="theater__stage">
            <CatalogBackdrop item={previewed} playing={playing} />
            <div className="theater__menubar">
              <span className="dots" aria-hidden="true">
                ● ● ●
              </span>
              <span>Corvane</span>
              <span className="chip chip--sm">
                {previewed.kind === "Video" && previewClipUrl(previewed)
                  ? playing
                    ? t("topbar.live")
                    : t("topbar.paused")
                  : t("detail.previewQuality")}
              </span>
            </div>
            {list.length > 1 && (
              <>
                <button type="button" className="btn btn--icon theater__prev" aria-label={t("home.prev")} onClick={() => step(-1)}>
                  <Icon name="chevron-left" />
                </button>
                <button type="button" className="btn btn--icon theater__next" aria-label={t("home.next")} onClick={() => step(1)}>
                  <Icon name="chevron-right" />
                </button>
              </>
            )}
            <button type="button" className="btn btn--icon theater__close" aria-label={t("scenesPicker.close")} onClick={() => setPreviewed(null)}>
              <Icon name="x" />
            </button>
            <div className="theater__dock" aria-hidden="true">
              {[0, 1, 2, 3, 4].map((i) => (
                <span key={i} />
              ))}
            </div>
          </div>
          <aside className="theater__side">
            <p className="eyebrow">{t("home.previewTag")}</p>
            <h2>{localizedTitle(previewed, lang)}</h2>
            <p className="muted">{metaLine(t, previewed)}</p>
            {onApply && (
              <button
                type="button"
                className="btn btn--primary"
                disabled={previewMark === "applying" || Boolean(applyProgressById[previewed.id])}
                onClick={() => void apply(previewed)}
              >
                {label(previewed)}
              </button>
            )}
            {onAddToPlaylist && (
              <button type="button" className="btn btn--soft" onClick={() => onAddToPlaylist(previewed)}>
                {t("detail.addPlaylist")}
              </button>
            )}
            <FavoriteButton favorite={favorites.has(previewed.id)} onToggle={() => favorites.toggle(previewed)} size={18} />
            {previewed.kind === "Video" && previewClipUrl(previewed) && (
              <button type="button" className="btn btn--soft btn--sm" onClick={() => setPlaying((p) => !p)}>
                {playing ? t("detail.pause") : t("detail.play")}
              </button>
            )}
            <button type="button" className="btn btn--ghost" onClick={() => onOpen(previewed)}>
              {t("home.details")}
            </button>
            {previewMark === "error" && <p role="alert">{t("home.applyError")}</p>}
          </aside>
        </div>
      )}
    </div>
  );
}
