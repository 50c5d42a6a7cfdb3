import { useCallback, useEffect, useRef, useState } from "react";
import { isDuskline, prefetchDuskline } from "../../catalog/builtIn";
import { formatCount, formatMegabytes, localizedTitle, resolutionLabel } from "../../catalog/presentation";
import { CatalogThumb, useReleasedVideo } from "../../components/catalog/media";
import { Icon } from "../../components/Icon";
import { ModalDialog } from "../../components/ModalDialog";
import type { ApplyProgress, ApplyResult } from "../../flows/apply";
import { useI18n } from "../../i18n/i18n";
import { useFavorites } from "../../stores/favorites";
import {
  CATEGORIES,
  COLOR_NAMES,
  MOTIONS,
  mediaUrlFor,
  pickRendition,
  previewImageUrl,
  queryCatalog,
  type CatalogItem,
  type QueryFn,
  type ScreenRecord,
} from "../../service/catalog";
import { curator } from "../catalog/cards";
import { isBuiltInDisplay, screenMeta } from "./screens";
import "../../theme/catalog.css";

export const PREVIEW_HEIGHT = 540;
const RELATED = 8;
const defaultRelated = queryCatalog();

export function primaryCategory(item: CatalogItem): string | undefined {
  return item.tags?.find((tag) => (CATEGORIES as readonly string[]).includes(tag));
}

export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(whole / 60)).padStart(2, "0")}:${String(whole % 60).padStart(2, "0")}`;
}

export function useRelatedItems(query: QueryFn, category: string | undefined): CatalogItem[] {
  const [items, setItems] = useState<CatalogItem[]>([]);
  useEffect(() => {
    setItems([]);
    if (!category) return;
    let live = true;
    query({ feed: "trending", category }).then(
      (answer) => live && setItems(answer.items),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [query, category]);
  return items;
}

export interface DetailViewProps {
  item: CatalogItem;
  onApply(item: CatalogItem, screens?: string[]): Promise<ApplyResult>;
  onTryOn?(item: CatalogItem, screens?: string[]): Promise<ApplyResult>;
  onAddToPlaylist?(item: CatalogItem): void;
  onAssignToScene?(item: CatalogItem): void;
  onBack(): void;
  backLabel?: string;
  onOpenCategory?(category: string): void;
  onOpenScreens?(): void;
  onOpenItem?(item: CatalogItem): void;
  screens?: string[];
  screenDetails?: ScreenRecord[];
  engineConnected?: boolean;
  applyErrorMessage?: string | null;
  applyProgress?: ApplyProgress;
  audio?: boolean;
  onToggleAudio?(on: boolean): void;
  relatedTransport?: QueryFn;
}

type ApplyState = "idle" | "applying" | "applied" | "error";

function PreviewStage({
  item,
  playing,
  setPlaying,
  failed,
  onFailed,
  position,
  duration,
  onTime,
  onDuration,
}: {
  item: CatalogItem;
  playing: boolean;
  setPlaying(on: boolean): void;
  failed: boolean;
  onFailed(): void;
  position: number;
  duration: number;
  onTime(s: number): void;
  onDuration(s: number): void;
}) {
  const { t } = useI18n();
  const video = useRef<HTMLVideoElement>(null);
  const source = item.kind === "Video" && !failed ? mediaUrlFor(pickRendition(item, PREVIEW_HEIGHT)) : undefined;
  const poster = previewImageUrl(item);
  useEffect(() => {
    const element = video.current;
    if (!element) return;
    if (playing) element.play()?.catch(() => {});
    else element.pause();
  }, [playing, source]);
  useReleasedVideo(video, [source]);
  return (
    <div className="detail-stage">
      {source ? (
        <video
          ref={video}
          src={source}
          poster={poster}
          autoPlay={playing}
          muted
          loop
          playsInline
          onTimeUpdate={(e) => onTime(e.currentTarget.currentTime)}
          onLoadedMetadata={(e) => Number.isFinite(e.currentTarget.duration) && onDuration(e.currentTarget.duration)}
          onError={onFailed}
        />
      ) : poster ? (
        <img src={poster} alt="" decoding="async" />
      ) : (
        <span className="detail-stage__empty" />
      )}
      <span className="chip chip--sm detail-stage__chip">{item.kind === "Video" ? t("detail.livePreview") : t("detail.kindStatic")}</span>
      {item.kind === "Video" && (
        <div className="detail-stage__bar">
          <button type="button" className="btn btn--ghost btn--sm" onClick={() => setPlaying(!playing)}>
            {playing ? t("detail.pause") : t("detail.play")}
          </button>
          <span>{t("detail.loop")}</span>
          <span>
            {formatClock(position)} / {formatClock(duration)} · {t("detail.previewQuality")}
          </span>
          <progress max={1} value={duration > 0 ? Math.min(1, position / duration) : 0} />
        </div>
      )}
    </div>
  );
}

export function DetailView(props: DetailViewProps) {
  const { item, onApply, onTryOn, onBack, screenDetails = [], applyProgress } = props;
  const { t, lang } = useI18n();
  const [state, setState] = useState<ApplyState>("idle");
  const [chosen, setChosen] = useState<string>("all");
  const [full, setFull] = useState(false);
  const [playing, setPlaying] = useState(true);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(item.duration ?? 0);
  const [failed, setFailed] = useState(false);
  const current = useRef(item.id);
  current.current = item.id;
  const fullButton = useRef<HTMLButtonElement>(null);
  const radios = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const favorites = useFavorites<CatalogItem>();

  const ids = props.screens && props.screens.length > 0 ? props.screens : screenDetails.map((s) => s.id);
  const effective = chosen !== "all" && ids.includes(chosen) ? chosen : "all";
  const category = primaryCategory(item);
  const related = useRelatedItems(props.relatedTransport ?? defaultRelated, category)
    .filter((r) => r.id !== item.id)
    .slice(0, RELATED);

  useEffect(() => {
    root.current?.scrollIntoView({ block: "start" });
    setFull(false);
    setState("idle");
    setFailed(false);
    setPlaying(true);
    setPosition(0);
    setDuration(item.duration ?? 0);
    if (isDuskline(item)) prefetchDuskline([item]);
  }, [item]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== " ") return;
      const target = event.target as HTMLElement | null;
      if (target?.closest("input, textarea, select, button, summary")) return;
      event.preventDefault();
      setFull((open) => !open);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const run = useCallback(
    async (action: (item: CatalogItem, screens?: string[]) => Promise<ApplyResult>) => {
      const id = item.id;
      setState("applying");
      let result: ApplyResult;
      try {
        result = await action(item, effective === "all" ? undefined : [effective]);
      } catch {
        result = false;
      }
      if (current.current !== id) return;
      setState(result === "cancelled" ? "idle" : result ? "applied" : "error");
    },
    [item, effective],
  );

  const shown: ApplyState = applyProgress ? "applying" : state;
  const applyText =
    applyProgress?.phase === "downloading"
      ? applyProgress.percent === null
        ? t("detail.downloading")
        : t("detail.downloadingPct", { pct: applyProgress.percent })
      : shown === "applying"
        ? t("detail.applying")
        : shown === "applied"
          ? t("detail.applied")
          : shown === "error"
            ? t("detail.applyError")
            : t("detail.apply");
  const connected = props.engineConnected ?? ids.length > 0;
  const title = localizedTitle(item, lang);

  const onRadioKey = (event: React.KeyboardEvent) => {
    const options = ["all", ...ids];
    const step = event.key === "ArrowDown" || event.key === "ArrowRight" ? 1 : event.key === "ArrowUp" || event.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    event.preventDefault();
    const next = options[(options.indexOf(effective) + step + options.length) % options.length];
    setChosen(next);
    [...(radios.current?.querySelectorAll<HTMLElement>("[data-choice]") ?? [])].find((e) => e.dataset.choice === next)?.focus();
  };

  const stage = (
    <PreviewStage
      item={item}
      playing={playing}
      setPlaying={setPlaying}
      failed={failed}
      onFailed={() => setFailed(true)}
      position={position}
      duration={duration}
      onTime={setPosition}
      onDuration={setDuration}
    />
  );

  return (
    <div ref={root} className="view view--detail" data-view="detail" data-item-id={item.id}>
      {full && (
        <ModalDialog
          label={t("detail.fullView")}
          className="detail-full"
          onCancel={() => {
            setFull(false);
            fullButton.current?.focus();
          }}
        >
          <button type="button" className="btn btn--icon" aria-label={t("scenesPicker.close")} onClick={() => setFull(false)}>
            <Icon name="x" />
          </button>
          {stage}
        </ModalDialog>
      )}
      <nav className="breadcrumbs">
        <button type="button" className="link-btn" onClick={onBack}>
          <Icon name="arrow-left" size={14} /> {props.backLabel ?? t("nav.catalog")}
        </button>
        {category && (
          <>
            <span aria-hidden="true">/</span>
            <button type="button" className="link-btn" onClick={() => (props.onOpenCategory ? props.onOpenCategory(category) : onBack())}>
              {t(`category.${category}`)}
            </button>
          </>
        )}
        <span aria-hidden="true">/</span>
        <span>{title}</span>
        <button ref={fullButton} type="button" className="btn btn--ghost btn--sm" onClick={() => setFull(true)}>
          <Icon name="maximize" size={14} /> {t("detail.fullView")}
        </button>
      </nav>
      <div className="detail-layout">
        {full ? <div className="detail-stage" /> : stage}
        <aside className="detail-side">
          <h2 className="detail-title">{title}</h2>
          <span className="chip chip--sm">{t(item.kind === "Video" ? "detail.kindAnimated" : "detail.kindStatic")}</span>
          {!isDuskline(item) && (item.downloads ?? 0) > 0 && <span className="muted"> {t("detail.downloads", { n: formatCount(item.downloads!) })}</span>}

          <div className="detail-screens">
            <p>
              <strong>{t("detail.whichScreen")}</strong>{" "}
              <span className="muted">
                {ids.length === 0 ? t("detail.noScreens") : ids.length === 1 ? t("detail.screenDetectedOne") : t("detail.screensDetected", { n: ids.length })}
              </span>
            </p>
            <div ref={radios} role="radiogroup" aria-label={t("detail.whichScreen")} onKeyDown={onRadioKey}>
              {["all", ...ids].map((id, index) => {
                const record = screenDetails.find((s) => s.id === id);
                const numbered = t("detail.screenN", { n: index });
                const name = id === "all" ? (ids.length > 0 ? t("picker.allDisplays") : t("screens.all")) : record?.name?.trim() || numbered;
                const meta = id === "all" ? undefined : screenMeta(record);
                const icon = id === "all" ? (ids.length > 1 ? "monitors" : "monitor") : isBuiltInDisplay(name) ? "laptop" : "monitor";
                return (
                  <button
                    key={id}
                    type="button"
                    role="radio"
                    className="screen-radio"
                    data-choice={id}
                    aria-checked={effective === id}
                    tabIndex={effective === id ? 0 : -1}
                    onClick={() => setChosen(id)}
                  >
                    <Icon name={icon} />
                    <span>
                      {name} {id !== "all" && record?.name?.trim() && <span className="chip chip--sm">{numbered}</span>}
                      {meta && <span className="muted small block">{meta}</span>}
                    </span>
                  </button>
                );
              })}
            </div>
          </div>

          <div className="detail-actions">
            <button type="button" className="btn btn--primary btn--lg" disabled={shown === "applying"} onClick={() => void run(onApply)}>
              {applyText}
            </button>
            {onTryOn && (
              <button type="button" className="btn btn--soft" disabled={shown === "applying"} onClick={() => void run(onTryOn)}>
                {t("detail.try30s")}
              </button>
            )}
          </div>
          {shown === "applied" && <p className="muted">{t("detail.appliedHint")}</p>}
          {shown === "error" && (
            <p className="detail-error" role="alert">
              {props.applyErrorMessage || (connected ? t("detail.errorHintConnected") : t("detail.errorHint"))}
            </p>
          )}

          <div className="detail-more">
            {props.onToggleAudio && (
              <button type="button" className="btn btn--soft btn--sm" aria-pressed={Boolean(props.audio)} onClick={() => props.onToggleAudio?.(!props.audio)}>
                {t("detail.sound")}
              </button>
            )}
            <button type="button" className="btn btn--soft btn--sm" aria-pressed={favorites.has(item.id)} onClick={() => favorites.toggle(item)}>
              <Icon name="heart" size={14} filled={favorites.has(item.id)} /> {t("detail.favorite")}
            </button>
            <button type="button" className="btn btn--soft btn--sm" disabled={!props.onAddToPlaylist} onClick={() => props.onAddToPlaylist?.(item)}>
              <Icon name="plus" size={14} /> {t("detail.addPlaylist")}
            </button>
            {props.onAssignToScene && (
              <button type="button" className="btn btn--soft btn--sm" onClick={() => props.onAssignToScene?.(item)}>
                {t("detail.assignScene")}
              </button>
            )}
            {props.onOpenScreens && ids.length > 0 && (
              <button type="button" className="btn btn--soft btn--sm" onClick={props.onOpenScreens}>
                {t("detail.adjustScreens")}
              </button>
            )}
          </div>

          <details className="detail-specs">
            <summary>{t("detail.specsSummary", { resolution: resolutionLabel(item), kind: t(item.kind === "Video" ? "detail.factVideo" : "detail.factImage") })}</summary>
            <dl>
              <dt>{t("detail.kind")}</dt>
              <dd>{t(item.kind === "Video" ? "detail.factVideo" : "detail.factImage")}</dd>
              <dt>{t("detail.resolution")}</dt>
              <dd>{`${item.width}×${item.height}${item.height >= 2160 ? " (4K)" : ""}`}</dd>
              {(item.duration ?? 0) > 0 && (
                <>
                  <dt>{t("detail.duration")}</dt>
                  <dd>{t("detail.seconds", { n: item.duration! })}</dd>
                </>
              )}
              {formatMegabytes(item.sizeBytes) && (
                <>
                  <dt>{t("detail.factSize")}</dt>
                  <dd>{formatMegabytes(item.sizeBytes)}</dd>
                </>
              )}
              {item.motionTag && (MOTIONS as readonly string[]).includes(item.motionTag) && (
                <>
                  <dt>{t("detail.factMotion")}</dt>
                  <dd>{t(`motion.${item.motionTag}`)}</dd>
                </>
              )}
              {item.colorHex && item.colorTag && (COLOR_NAMES as string[]).includes(item.colorTag) && (
                <>
                  <dt>{t("detail.factColor")}</dt>
                  <dd>
                    <span className="swatch" style={{ background: item.colorHex }} /> {t(`color.${item.colorTag}`)}
                  </dd>
                </>
              )}
            </dl>
          </details>

          {props.onOpenItem && related.length > 0 && (
            <section className="detail-related">
              <h2>{t("detail.relatedTitle")}</h2>
              {related.map((r) => (
                <button key={r.id} type="button" className="related-item" data-item-id={r.id} onClick={() => props.onOpenItem?.(r)}>
                  <CatalogThumb item={r} />
                  <span>
                    {localizedTitle(r, lang)}
                    <span className="muted small block">
                      {r.kind === "Video" && (r.duration ?? 0) > 0 ? `${r.duration} s · ` : ""}
                      {resolutionLabel(r)}
                    </span>
                  </span>
                </button>
              ))}
            </section>
          )}
          <p className="muted small">{t("detail.curatedBy", { name: curator(item) })}</p>
        </aside>
      </div>
    </div>
  );
}

/** Opens an item by id: its detail when the service knows it, else the catalog tab. */
export async function openItemById(
  id: string,
  { fetchItem, showDetail, gotoCatalog }: { fetchItem(id: string): Promise<CatalogItem | null>; showDetail(item: CatalogItem): void; gotoCatalog(): void },
): Promise<void> {
  const item = await fetchItem(id);
  if (item) showDetail(item);
  else gotoCatalog();
}
