import { useCallback, useEffect, useMemo, useState } from "react";
import { localizedTitle, resolutionLabel } from "../../catalog/presentation";
import { CatalogThumb } from "../../components/catalog/media";
import { Icon } from "../../components/Icon";
import { MediaThumb, type MediaMeta } from "../../components/MediaThumb";
import { WindowedGrid } from "../../components/WindowedGrid";
import { MeetingModeCard } from "../../components/MeetingModeCard";
import { uniqueByPath } from "../../components/MeetingModePicker";
import type { DaemonClient } from "../../engine/client";
import { useDaemon, useSystemInfo } from "../../engine/hooks";
import type { EngineConfig, WallpaperItem } from "../../engine/types";
import { localFileTitle } from "../../flows/favoritePick";
import { useI18n } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";
import { fileBaseName } from "../../shell/files";
import { useFavorites } from "../../stores/favorites";
import { readImports } from "../../stores/imports";
import { readLocalPlaylists } from "../../stores/localPlaylists";
import { useWatchFolder, type Scanner } from "../../stores/watchFolder";
import { LockScreenPicker } from "./LockScreenPicker";
import { FitPanel, LockPanel, RotationPanel } from "./panels";
import { usePointerDrag } from "./pointerDrag";
import "../../theme/screens.css";
import {
  favoritePathItem,
  lockEntries,
  lockRequest,
  pauseReasonKeys,
  rotationRequest,
  rotationsOf,
  screenIds,
  systemScreen,
  type FitMode,
} from "./screens";

// The screens tab: a map of the screens to assign wallpapers on (click or drag), and for the
// selected screen its rotation, lock-screen picture, fit and the meeting mode.

type Staged = { title: string; local: WallpaperItem } | { title: string; catalog: CatalogItem; previewUrl?: string };
type Feedback = "saved" | "error" | null;

export interface ScreensViewProps {
  client: DaemonClient;
  onApplyOnline(item: CatalogItem, screens: string[]): Promise<boolean>;
  scan?: Scanner;
  probeMeta?: (item: WallpaperItem) => [number, number] | undefined;
}

export function ScreensView({ client, onApplyOnline, scan, probeMeta }: ScreensViewProps) {
  const { t, lang } = useI18n();
  const snapshot = useDaemon(client);
  const state = snapshot.state;
  const { info } = useSystemInfo(client, 4000);
  const favorites = useFavorites<CatalogItem>().items;
  const watched = useWatchFolder(scan).items;

  const [chosen, setChosen] = useState<string | null>(null);
  const [staged, setStaged] = useState<Staged | null>(null);
  const [allDisplays, setAllDisplays] = useState(false);
  const [hovered, setHovered] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [feedback, setFeedback] = useState<Feedback>(null);
  const [intervals, setIntervals] = useState<Record<string, string>>({});
  const [pendingFit, setPendingFit] = useState<Record<string, FitMode>>({});
  const [sizes, setSizes] = useState<Record<string, [number, number]>>({});
  const [lockPicking, setLockPicking] = useState(false);

  const screens = screenIds(info, state);
  const selected = chosen !== null && screens.includes(chosen) ? chosen : (screens[0] ?? null);
  const local = useMemo(() => uniqueByPath([...watched, ...readImports()]), [watched]);
  const rows = useMemo(
    () => [
      ...local.map((item): Staged => ({ title: fileBaseName(item.path), local: item })),
      ...favorites.map((item): Staged => ({ title: localizedTitle(item, lang), catalog: item })),
    ],
    [local, favorites, lang],
  );
  const playlists = useMemo(() => readLocalPlaylists(), [state?.rotations]);
  const perScreen = state?.per_screen ?? {};
  const locks = lockEntries(state);
  const nameOf = (id: string) => systemScreen(info, id)?.name ?? t("detail.screenN", { n: screens.indexOf(id) + 1 });
  const displayTitle = (item: WallpaperItem) => localFileTitle(item, lang);
  const measure = (path: string) => (meta: MediaMeta) => setSizes((known) => (known[path] ? known : { ...known, [path]: [meta.width, meta.height] }));
  const sizeOf = (item: WallpaperItem) => sizes[item.path] ?? probeMeta?.(item);

  const playback = state?.playback;
  const paused = playback !== undefined && playback !== "Active";
  const reasons = paused && typeof playback === "object" ? playback.Paused.reasons : [];
  const playbackLabel = paused
    ? reasons.length > 0
      ? t("screensView.pausedBecause", { why: reasons.map((reason) => t(pauseReasonKeys[reason])).join(", ") })
      : t("screensView.paused")
    : t("screensView.live");

  const report = useCallback((promise: Promise<unknown>) => {
    setFeedback(null);
    return promise.then(
      () => setFeedback("saved"),
      () => setFeedback("error"),
    );
  }, []);

  const assign = async (item: Staged, targets: string[]) => {
    if (busy !== null || targets.length === 0) return;
    setBusy("local" in item ? item.local.path : item.catalog.id);
    setFeedback(null);
    try {
      const ok =
        "local" in item ? ((await client.apply(item.local, targets)) as { applied?: boolean } | null)?.applied === true : await onApplyOnline(item.catalog, targets);
      setFeedback(ok ? "saved" : "error");
      if (ok) setStaged(null);
    } catch {
      setFeedback("error");
    } finally {
      setBusy(null);
    }
  };

  const stage = (item: Staged) => {
    setStaged(item);
    setAllDisplays(false);
  };
  const clickScreen = (id: string) => {
    setChosen(id);
    if (staged) void assign(staged, allDisplays ? screens : [id]);
  };

  // A row dragged onto a tile is staged at once and assigned on the drop; a drag that ends
  // elsewhere unstages it.
  const drag = usePointerDrag<Staged>({
    onStart: stage,
    onOver: setDropTarget,
    onDrop: (item, id) => {
      setHovered(null);
      setChosen(id);
      void assign(item, [id]);
    },
    onCancel: () => {
      setHovered(null);
      setStaged(null);
    },
    targetOf: (element) => element.closest<HTMLElement>(".screen-tile")?.dataset.screenId ?? null,
  });

  // A fit choice shows until the engine reports the same value.
  const gravities = (state?.gravities as Record<string, FitMode> | undefined) ?? {};
  const gravityKey = JSON.stringify(gravities);
  useEffect(() => {
    setPendingFit((all) => {
      const waiting = Object.entries(all).filter(([id, fit]) => gravities[id] !== fit);
      return waiting.length === Object.keys(all).length ? all : Object.fromEntries(waiting);
    });
  }, [gravityKey]);
  const lockCandidates = selected
    ? uniqueByPath([
        locks[selected],
        perScreen[selected],
        ...screens.map((id) => perScreen[id]),
        ...((state?.history as WallpaperItem[] | undefined) ?? []),
        ...(state?.downloads ?? []).filter((d) => d.status === "done").map((d) => ({ path: d.path, kind: d.kind })),
        ...local,
        ...((state?.favorites as unknown[] | undefined) ?? []).filter((p): p is string => typeof p === "string" && p.startsWith("/")).map(favoritePathItem),
      ])
    : [];
  const widest = Math.max(1, ...screens.map((id) => systemScreen(info, id)?.width_px ?? 0));
  const stagedThumb = (item: Staged) => ("local" in item ? <MediaThumb item={item.local} /> : <CatalogThumb item={item.catalog} />);

  return (
    <div className="view view--screens screens-view" data-view="screens">
      {/* The staging bar lies over the heading, so the tiles stay where a drag aims at them. */}
      <div className="screens-view__top">
        <header className="view-head">
          <h2>{t("screensView.title")}</h2>
          <p className="muted">{t("screensView.subtitle")}</p>
        </header>
        {staged && (
          <div className="screens-view__staged" role="status">
            <span className="screens-view__staged-thumb">{stagedThumb(staged)}</span>
            <span className="screens-view__staged-text">{t("picker.assigning", { name: staged.title })}</span>
            <span className="screens-view__staged-text muted small">{t(allDisplays ? "picker.allHint" : "picker.assignHint")}</span>
            <label className="screens-view__all">
              <input type="checkbox" checked={allDisplays} onChange={(event) => setAllDisplays(event.target.checked)} /> {t("picker.allDisplays")}
            </label>
            <button type="button" className="btn btn--sm btn--ghost" onClick={() => setStaged(null)}>
              {t("picker.cancel")}
            </button>
          </div>
        )}
      </div>
      {state?.screen_share_active && (
        <div className="screens-view__banner" role="status">
          <strong>
            {t("screensView.screenShareActiveBanner", {
              name: state.config?.screen_share_wallpaper ? fileBaseName(state.config.screen_share_wallpaper.path) : t("screensView.screenShareFallbackName"),
            })}
          </strong>
          <span className="muted">{t("screensView.screenShareActiveSub")}</span>
          <span className="pill pill--live">{t("settings.screenShareActiveBadge")}</span>
        </div>
      )}
      {screens.length === 0 ? (
        <p className="muted">{t("settings.noMonitors")}</p>
      ) : (
        <div className="screen-map" aria-label={t("picker.mapLabel")}>
          {screens.map((id) => {
            const sys = systemScreen(info, id);
            const name = nameOf(id);
            const shown = perScreen[id];
            const width = sys?.width_px ? Math.max(12, (sys.width_px / widest) * 100) : 100;
            return (
              <button
                key={id}
                type="button"
                data-screen-id={id}
                className={`screen-tile${id === selected ? " screen-tile--selected" : ""}${dropTarget === id ? " screen-tile--target" : ""}`}
                style={{ width: `${width}%`, aspectRatio: sys?.width_px && sys.height_px ? `${sys.width_px} / ${sys.height_px}` : "16 / 10" }}
                aria-pressed={id === selected}
                aria-label={staged ? t("picker.assignTo", { name }) : t("picker.selectAria", { name })}
                onClick={() => clickScreen(id)}
                onMouseEnter={() => setHovered(id)}
                onMouseLeave={() => setHovered(null)}
              >
                <span className="screen-tile__media">
                  {shown ? <MediaThumb item={shown} onMeta={measure(shown.path)} /> : <span className="muted">{t("screensView.noWallpaper")}</span>}
                  {staged && (hovered === id || dropTarget === id) && <span className="screen-tile__ghost">{stagedThumb(staged)}</span>}
                </span>
                <span className={`screen-tile__status${paused ? " screen-tile__status--paused" : ""}`}>
                  <span className="topbar__dot" /> {playbackLabel}
                </span>
                {id === selected && (
                  <span className="screen-tile__check">
                    <Icon name="check" size={14} />
                  </span>
                )}
                <span className="screen-tile__label">
                  <strong>{name}</strong>
                  {sys?.width_px && sys.height_px ? (
                    <span className="muted small">{`${sys.width_px} × ${sys.height_px}${sys.refresh_hz ? ` · ${sys.refresh_hz} Hz` : ""}`}</span>
                  ) : null}
                  <span className="muted small">{shown ? t("picker.currently", { name: fileBaseName(shown.path) }) : t("picker.noCurrent")}</span>
                  {locks[id] && <span className="muted small">{t("screensView.lockTag", { name: fileBaseName(locks[id].path) })}</span>}
                </span>
              </button>
            );
          })}
        </div>
      )}
      <p className="muted small">
        {t("picker.note")} {!staged && t("picker.dragHint")}
      </p>
      <p className={feedback === "error" && busy === null ? "screens-view__feedback screens-view__feedback--error" : "screens-view__feedback"} role={feedback === "error" && busy === null ? "alert" : undefined}>
        {busy !== null ? t("studio.saving") : feedback === "error" ? t("studio.actionError") : feedback === "saved" ? t("studio.saved") : ""}
      </p>

      {selected && (
        <div className="screens-view__panels">
          <RotationPanel
            key={`rot-${selected}`}
            screenName={nameOf(selected)}
            rotation={rotationsOf(state).per_screen[selected] ?? null}
            fallback={rotationsOf(state).default}
            playlists={playlists}
            local={local}
            typed={intervals[selected]}
            onType={(text) => setIntervals((all) => ({ ...all, [selected]: text }))}
            save={(entry) => void report(client.setRotations(rotationRequest(state, selected, entry)))}
          />
          <LockPanel
            screenName={nameOf(selected)}
            entry={locks[selected] ?? null}
            shown={perScreen[selected] ?? null}
            screens={screens}
            locks={locks}
            candidates={lockCandidates}
            displayTitle={displayTitle}
            onOpenPicker={() => setLockPicking(true)}
            send={(perScreenMap) => void report(client.setLockScreen({ version: 1, per_screen: perScreenMap }))}
            set={(item) => void report(client.setLockScreen(lockRequest(state, selected, item)))}
          />
          <FitPanel
            screenName={nameOf(selected)}
            value={pendingFit[selected] ?? gravities[selected] ?? "fill"}
            shown={perScreen[selected] ?? null}
            mediaSize={perScreen[selected] ? sizeOf(perScreen[selected]) : undefined}
            screenSize={systemScreen(info, selected)}
            onMeasure={perScreen[selected] ? measure(perScreen[selected].path) : undefined}
            choose={(fit) => {
              setPendingFit((all) => ({ ...all, [selected]: fit }));
              setFeedback(null);
              client.setGravity(selected, fit).then(
                () => setFeedback("saved"),
                () => {
                  setPendingFit((all) => {
                    const { [selected]: _dropped, ...rest } = all;
                    return rest;
                  });
                  setFeedback("error");
                },
              );
            }}
          />
          <MeetingModeCard
            client={client}
            state={state}
            config={state?.config ?? null}
            backLabel={t("settings.screenSharePickerClose")}
            updateConfig={(change) => state?.config && void report(client.setConfig({ ...state.config, ...change } as EngineConfig))}
          />
          <section className="card screens-view__library">
            <h3>{t("screensView.libraryListTitle")}</h3>
            <p className="muted small">{t("screensView.libraryListHint", { name: nameOf(selected) })}</p>
            {local.length === 0 && favorites.length === 0 ? (
              <p className="muted">{t("screensView.emptyLibrary")}</p>
            ) : (
              <WindowedGrid
                tag="ul"
                className="screens-view__rows"
                items={rows}
                itemKey={(row) => ("local" in row ? row.local.path : row.catalog.id)}
                render={(row) => (
                  <li
                    className="screens-view__row"
                    onPointerDown={(event) => drag.press(event, row)}
                    onDragStart={(event) => event.preventDefault()}
                  >
                    <button type="button" className="screens-view__row-thumb" aria-label={row.title} onClick={() => stage(row)}>
                      {stagedThumb(row)}
                    </button>
                    <span className="screens-view__row-text">
                      <strong>{row.title}</strong>
                      <span className="muted small">
                        {"local" in row ? (
                          t("library.local")
                        ) : (
                          <>
                            <Icon name="heart" size={12} /> {t("library.favorite")} · {resolutionLabel(row.catalog)}
                          </>
                        )}
                      </span>
                    </span>
                    <span className="screens-view__row-actions" onPointerDown={(event) => event.stopPropagation()}>
                      <button type="button" className="btn btn--sm" disabled={busy !== null} onClick={() => void assign(row, [selected])}>
                        {t("screensView.applyHere")}
                      </button>
                      <button type="button" className="btn btn--sm btn--ghost" disabled={busy !== null} onClick={() => void assign(row, [...screens])}>
                        {t("screensView.applyAll")}
                      </button>
                    </span>
                  </li>
                )}
              />
            )}
          </section>
        </div>
      )}
      {drag.dragging && (
        <span ref={drag.imageRef} className="screens-view__drag-image" aria-hidden="true">
          {stagedThumb(drag.dragging.item)}
        </span>
      )}
      {lockPicking && selected && (
        <LockScreenPicker
          client={client}
          screenName={nameOf(selected)}
          shownItem={perScreen[selected] ?? null}
          lockEntry={locks[selected] ?? null}
          candidates={lockCandidates}
          favorites={favorites}
          displayTitle={displayTitle}
          onPick={(item) => void report(client.setLockScreen(lockRequest(state, selected, item)))}
          onClose={() => setLockPicking(false)}
        />
      )}
    </div>
  );
}
