import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { localizedTitle, formatCount, resolutionLabel } from "../../catalog/presentation";
import { CatalogThumb } from "../../components/catalog/media";
import { NoticeToast, UndoToast } from "../../components/catalog/toasts";
import { DownloadsPanel } from "../../components/DownloadsPanel";
import { Icon, type IconName } from "../../components/Icon";
import { MediaThumb, type MediaMeta } from "../../components/MediaThumb";
import type { DaemonClient } from "../../engine/client";
import { useDaemon } from "../../engine/hooks";
import type { WallpaperItem } from "../../engine/types";
import { cacheKeepList, mediaCacheClient, type CacheUsage, type MediaCacheClient } from "../../flows/mediaCache";
import { applyLocal, undoApply, type UndoGroup } from "../../flows/localApply";
import type { ApplyResult } from "../../flows/apply";
import { useI18n } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";
import { command, onAppEvent } from "../../shell/commands";
import { fileBaseName } from "../../shell/files";
import { useFavorites } from "../../stores/favorites";
import { addImports, formatBytes, formatClock, importFiles, pickWallpaperFiles, readImports, type CopyStep } from "../../stores/imports";
import { useLocalRotationPlaylists, type LocalRotationPlaylists } from "../../stores/localPlaylists";
import { useWatchFolder, type Scanner } from "../../stores/watchFolder";
import { Switch } from "../../components/Switch";
import { shortcutHint } from "../../shell/desktopNames";
import { useListScrolling, WindowedGrid } from "../../components/WindowedGrid";
import "../../theme/catalog.css";

// The user's own wallpapers: imports, the watched folder, favorites and the download queue; a file
// applied with an undo that gives every screen back its own wallpaper; the media cache card.

type Section = "all" | "favorites" | "local" | "downloads";
type KindFilter = "all" | "Video" | "Image";
const TOAST_MS = 6000;
const INTERVALS = [1, 5, 15, 30, 60];
const pathOf = (item: WallpaperItem) => item.path;

export interface LibraryViewProps {
  client: DaemonClient;
  onApplyOnline?(item: CatalogItem): Promise<ApplyResult>;
  onPickScreens?(name: string, item: WallpaperItem): Promise<string[] | null>;
  onOpenOnline?(item: CatalogItem): void;
  scan?: Scanner;
  cache?: MediaCacheClient | null;
  pickFiles?: () => Promise<string[]>;
  copyImport?: CopyStep;
}

function logApplyOutcome(name: string, outcome: "applied" | "failed", error?: string) {
  const line = `${new Date().toISOString()} apply ${outcome} ${name}${outcome === "failed" ? `: ${error ?? ""}` : ""}`;
  command("ui_log", { line }).catch(() => {});
}

// Drawn again only when its own facts change: a scroll or a tick leaves the other cards alone.
const LibraryCard = memo(function LibraryCard({
  item,
  active,
  selected,
  onToggle,
  onApply,
  canApply,
}: {
  item: WallpaperItem;
  active: boolean;
  selected: boolean;
  onToggle(path: string): void;
  onApply(item: WallpaperItem): void;
  canApply: boolean;
}) {
  const { t } = useI18n();
  const name = fileBaseName(item.path);
  const [meta, setMeta] = useState<MediaMeta | null>(null);
  const [size, setSize] = useState<number | null>(null);
  // Asked once the card rests in view, not while it passes by.
  const scrolling = useListScrolling();
  const sized = size !== null;
  useEffect(() => {
    if (scrolling || sized) return;
    let live = true;
    command("plugin:fs|stat", { path: item.path }).then((facts) => live && setSize(facts.size), () => {});
    return () => {
      live = false;
    };
  }, [item.path, scrolling, sized]);
  const line = [
    t(item.kind === "Video" ? "library.loop" : "explore.image"),
    size !== null ? formatBytes(size) : undefined,
    meta?.duration && Number.isFinite(meta.duration) && meta.duration > 0 ? formatClock(meta.duration * 1000) : undefined,
  ].filter(Boolean);
  return (
    <article className="catalog-card library-card" data-path={item.path} aria-label={name}>
      <div className="card-media">
        <MediaThumb item={item} onMeta={setMeta} />
        <span className="card-badges">
          {meta && meta.height > 0 && <span className="chip chip--sm">{meta.height >= 2160 ? "4K" : `${meta.height}p`}</span>}
          {active && <span className="chip chip--sm chip--accent">{t("library.active")}</span>}
        </span>
      </div>
      <div className="card-body">
        <label className="library-card__check">
          <input type="checkbox" checked={selected} onChange={() => onToggle(item.path)} aria-label={t("library.select", { name })} />
          <span className="card-title" title={name}>
            {name}
          </span>
        </label>
        <span className="card-stats">{line.join(" · ")}</span>
        <button type="button" className="btn btn--primary btn--sm" disabled={!canApply} onClick={() => onApply(item)}>
          {t("card.apply")}
        </button>
      </div>
    </article>
  );
});

export function LibraryView(props: LibraryViewProps) {
  const { client, onApplyOnline, onPickScreens, onOpenOnline } = props;
  const cache = props.cache === undefined ? mediaCacheClient : props.cache;
  const pickFiles = props.pickFiles ?? pickWallpaperFiles;
  const { t, lang } = useI18n();
  const snapshot = useDaemon(client);
  const watch = useWatchFolder(props.scan);
  const favorites = useFavorites<CatalogItem>();
  const [imports, setImports] = useState(readImports);
  const [section, setSection] = useState<Section>("all");
  const [kind, setKind] = useState<KindFilter>("all");
  const [target, setTarget] = useState("all");
  const [selection, setSelection] = useState<string[]>([]);
  const [stats, setStats] = useState<CacheUsage | null>(null);
  const [undo, setUndo] = useState<{ groups: UndoGroup[]; name: string } | null>(null);
  const [toast, setToast] = useState<{ message: string; tone: "info" | "error" } | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [formName, setFormName] = useState("");
  const [formInterval, setFormInterval] = useState(30);
  const form = useRef<HTMLFormElement>(null);
  const rotation = useLocalRotationPlaylists(client, snapshot.current);

  const screens = snapshot.state?.screens ?? [];
  const currentPath = snapshot.current?.path;
  const byKind = useCallback((item: { kind?: unknown }) => kind === "all" || item.kind === kind, [kind]);
  const merged = useMemo(() => {
    const seen = new Set<string>();
    return [...watch.items, ...imports].filter((item) => !seen.has(item.path) && (seen.add(item.path), true));
  }, [watch.items, imports]);
  const importedPaths = useMemo(() => new Set(imports.map((i) => i.path)), [imports]);
  const storage = merged.filter((item) => !importedPaths.has(item.path) && byKind(item));
  const shownImports = imports.filter(byKind);
  const shownFavorites = favorites.items.filter(byKind);

  // Toasts close by themselves, except errors.
  useEffect(() => {
    if (!undo) return;
    const timer = setTimeout(() => setUndo(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [undo]);
  useEffect(() => {
    if (toast?.tone !== "info") return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  // The engine lost the Library's rotation (a fresh store, another client): send it again.
  const state = snapshot.state;
  const connected = snapshot.status === "connected";
  const hasDefault = state ? state.rotation !== null && state.rotation !== undefined : null;
  const resync = rotation.resync;
  const activeId = rotation.active?.id;
  useEffect(() => {
    if (!connected || !state || hasDefault || !activeId) return;
    const perScreen = (state.rotations as { per_screen?: Record<string, unknown> } | undefined)?.per_screen ?? {};
    if (Object.keys(perScreen).length === 0) resync();
  }, [connected, hasDefault]);

  const openForm = () => {
    setFormOpen(true);
    requestAnimationFrame(() => {
      form.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
      form.current?.querySelector("input")?.focus({ preventScroll: true });
    });
  };
  const savePlaylist = () => {
    const items = selection.map((path) => merged.find((item) => item.path === path)).filter((item): item is WallpaperItem => item !== undefined);
    if (items.length > 0) rotation.create(formName.trim() || t("library.defaultName"), items, formInterval);
    setFormOpen(false);
    setFormName("");
    setSelection([]);
  };

  const refreshStats = useCallback(() => {
    cache?.stats().then(setStats, () => {});
  }, [cache]);
  useEffect(refreshStats, [refreshStats]);

  const runImport = useCallback(
    async (paths: string[]) => {
      const { items, degraded } = await importFiles(paths, props.copyImport);
      if (items.length > 0) setImports(addImports(items));
      if (degraded.length > 0) setToast({ message: t("import.copyFallback", { name: degraded[0].name, cause: degraded[0].error }), tone: "info" });
    },
    [props.copyImport, t],
  );
  const importPicked = useCallback(() => {
    pickFiles().then(runImport, () => {});
  }, [pickFiles, runImport]);

  // Files dropped on the window: the app reports the drag instead of letting the page navigate.
  useEffect(
    () =>
      onAppEvent("kestara://drag-drop", ({ type, paths }) => {
        setDragOver(type === "enter" || type === "over");
        if (type === "drop") void runImport(paths);
      }),
    [runImport],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "o") {
        event.preventDefault();
        importPicked();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [importPicked]);

  const apply = async (item: WallpaperItem) => {
    const name = fileBaseName(item.path);
    let chosen = target === "all" ? [] : [target];
    if (onPickScreens && screens.length >= 2 && target === "all") {
      const picked = await onPickScreens(name, item);
      if (!picked) return;
      chosen = picked;
    }
    setToast(null);
    const paused = snapshot.paused;
    try {
      const groups = await applyLocal(client, item, chosen);
      logApplyOutcome(name, "applied");
      setUndo(groups.length > 0 ? { groups, name } : null);
      if (paused) setToast({ message: t("apply.pausedToast"), tone: "info" });
    } catch (failure) {
      const cause = failure instanceof Error ? failure.message : String(failure);
      logApplyOutcome(name, "failed", cause);
      setToast({ message: t("apply.errorToast", { name, cause }), tone: "error" });
    }
  };

  const clearCache = async () => {
    if (!cache) return;
    const keep = await cacheKeepList(client, snapshot.state, rotation.playlists.flatMap((p) => p.items.map((item) => item.path)));
    await cache.clear(keep).catch(() => {});
    refreshStats();
  };

  const toggle = useCallback(
    (path: string) => setSelection((list) => (list.includes(path) ? list.filter((p) => p !== path) : [...list, path])),
    [],
  );
  // The cards keep one apply function; it calls the latest `apply`.
  const latestApply = useRef(apply);
  latestApply.current = apply;
  const applyItem = useCallback((item: WallpaperItem) => void latestApply.current(item), []);
  const downloadsCount = (snapshot.state?.downloads ?? []).filter((d) => ["pending", "downloading", "failed"].includes(d.status)).length;
  const sections: [Section, string, number, IconName][] = [
    ["all", t("library.all"), merged.length + favorites.items.length, "sparkle"],
    ["favorites", t("library.favorites"), favorites.items.length, "heart"],
    ["local", t("library.local"), merged.length, "monitor"],
    ["downloads", t("downloads.title", { n: downloadsCount }), downloadsCount, "download"],
  ];
  const showLocal = section !== "favorites" && section !== "downloads";
  const showFavorites = section !== "local" && section !== "downloads";
  const nothing = (!showLocal || (storage.length === 0 && shownImports.length === 0)) && (!showFavorites || shownFavorites.length === 0);
  const card = (item: WallpaperItem) => (
    <LibraryCard
      key={item.path}
      item={item}
      active={item.path === currentPath}
      selected={selection.includes(item.path)}
      onToggle={toggle}
      onApply={applyItem}
      canApply={screens.length > 0}
    />
  );

  return (
    <div className="view view--library" data-view="library">
      <header className="view-head">
        <div>
          <h2>{t("library.title")}</h2>
          <p className="muted">{t("library.subtitle")}</p>
        </div>
        <button type="button" className="btn btn--primary" onClick={importPicked}>
          <Icon name="plus" size={14} /> {t("library.import")}
        </button>
      </header>
      <div className="library-layout">
        <aside className="library-side">
          <h3>{t("library.mine")}</h3>
          {sections.map(([id, label, count, icon]) => (
            <button key={id} type="button" className="library-side__entry" aria-pressed={section === id} onClick={() => setSection(id)}>
              <Icon name={icon} size={14} /> <span>{label}</span> {id !== "downloads" && <span className="muted">{count}</span>}
            </button>
          ))}
          <h3 className="library-side__heading">
            {t("library.playlists")}
            <button type="button" className="btn btn--icon btn--sm" aria-label={t("library.createPlaylist")} onClick={openForm}>
              <Icon name="plus" size={14} />
            </button>
          </h3>
          <ul className="library-playlists" data-list="local-playlists">
            {rotation.playlists.map((p) => (
              <li key={p.id} className="library-playlists__row">
                <span className="library-playlists__text">
                  <strong>{p.name}</strong>
                  <span className="muted small">
                    {t("library.every", { n: p.intervalMin })} · {t("library.count", { n: p.items.length })}
                  </span>
                </span>
                <Switch
                  large
                  label={p.name}
                  on={rotation.active?.id === p.id}
                  onChange={(on) => (on ? rotation.activate(p.id) : rotation.deactivate())}
                />
              </li>
            ))}
          </ul>
          {formOpen ? (
            <PlaylistForm
              formRef={form}
              name={formName}
              interval={formInterval}
              selected={selection.length}
              onName={setFormName}
              onInterval={setFormInterval}
              onSave={savePlaylist}
              onCancel={() => setFormOpen(false)}
            />
          ) : (
            <button type="button" className="btn btn--ghost btn--sm" onClick={openForm}>
              {t("library.newPlaylist")}
            </button>
          )}
          {cache && (
            <div className="library-cache" data-card="media-cache">
              <strong>{t("library.cache")}</strong>
              <span>{stats ? formatBytes(stats.bytes) : "—"}</span>
              <progress max={100} value={stats ? Math.min(100, (stats.bytes / 2e9) * 100) : 0} />
              <button type="button" className="btn btn--soft btn--sm" disabled={!stats || stats.files === 0} onClick={() => void clearCache()}>
                {t("library.clearCache")}
              </button>
            </div>
          )}
        </aside>
        <div className="library-main">
          <section
            className={`library-drop${dragOver ? " is-over" : ""}`}
            aria-label={t("import.title")}
            data-drag-over={dragOver ? "true" : undefined}
          >
            <strong>{t("import.dropTitle")}</strong>
            <span className="muted">{t("import.dropFormats")}</span>
            {watch.folder && <span className="muted">{t("library.watching", { path: watch.folder })}</span>}
            <span className="muted small">{t("import.privacy")}</span>
            <div className="library-drop__actions">
              <button type="button" className="btn btn--soft btn--sm" onClick={importPicked}>
                {t("import.dropCta")}
              </button>
              <button type="button" className="btn btn--soft btn--sm" onClick={watch.pick}>
                {t("catalog.pickFolder")}
              </button>
              {watch.folder && (
                <button type="button" className="btn btn--ghost btn--sm" onClick={watch.refresh}>
                  {t("catalog.refresh")}
                </button>
              )}
              <kbd>{shortcutHint("O", " + ")}</kbd>
            </div>
          </section>
          {watch.error && (
            <p className="detail-error" role="alert">
              {t("catalog.scanError")}
            </p>
          )}
          {rotation.active && <NowPlaying rotation={rotation} paused={snapshot.paused} />}
          {section === "downloads" ? (
            <DownloadsPanel client={client} />
          ) : (
            <>
              <div className="library-filters">
                {screens.length > 1 && (
                  <label>
                    {t("screens.label")}{" "}
                    <select value={target} onChange={(e) => setTarget(e.target.value)}>
                      <option value="all">{t("screens.all")}</option>
                      {screens.map((id, i) => (
                        <option key={id} value={id}>
                          {t("detail.screenN", { n: i + 1 })}
                        </option>
                      ))}
                    </select>
                  </label>
                )}
                {(["all", "Video", "Image"] as const).map((k) => (
                  <button key={k} type="button" className="chip" aria-pressed={kind === k} onClick={() => setKind(k)}>
                    {t(k === "all" ? "home.all" : k === "Video" ? "explore.video" : "explore.image")}
                  </button>
                ))}
              </div>
              {showLocal && shownImports.length > 0 && (
                <section data-list="imports">
                  <h3>{t("import.sectionTitle")}</h3>
                  <WindowedGrid className="catalog-grid" items={shownImports} itemKey={pathOf} render={card} />
                </section>
              )}
              {showLocal && storage.length > 0 && (
                <section data-list="storage">
                  <h3>
                    {t("library.storage")} {selection.length > 0 && <span className="chip chip--sm">{t("library.selected", { n: selection.length })}</span>}
                  </h3>
                  <WindowedGrid className="catalog-grid" items={storage} itemKey={pathOf} render={card} />
                </section>
              )}
              {showFavorites && shownFavorites.length > 0 && (
                <section data-list="favorites">
                  <div className="catalog-grid">
                    {shownFavorites.map((item) => (
                      <article key={item.id} className="catalog-card" aria-label={localizedTitle(item, lang)}>
                        <button type="button" className="card-media" data-item-id={item.id} onClick={() => onOpenOnline?.(item)}>
                          <CatalogThumb item={item} />
                          <span className="card-badges">
                            <span className="chip chip--sm">{t("library.favorite")}</span>
                            <span className="chip chip--sm">{resolutionLabel(item)}</span>
                          </span>
                        </button>
                        <div className="card-body">
                          <span className="card-title">{localizedTitle(item, lang)}</span>
                          <span className="card-stats">
                            {t("library.online")} · ↓ {formatCount(item.downloads ?? 0)}
                          </span>
                          <button type="button" className="btn btn--primary btn--sm" onClick={() => void onApplyOnline?.(item)}>
                            {t("card.apply")}
                          </button>
                        </div>
                      </article>
                    ))}
                  </div>
                </section>
              )}
              {nothing && <p className="muted">{t(!watch.folder && imports.length === 0 ? "catalog.noFolder" : "catalog.emptyFolder")}</p>}
            </>
          )}
          {selection.length > 0 && !formOpen && (
            <div className="library-selection" role="status">
              {t("library.selected", { n: selection.length })}
              <button type="button" className="btn btn--primary btn--sm" onClick={openForm}>
                {t("library.createPlaylist")}
              </button>
              <button type="button" className="btn btn--ghost btn--sm" onClick={() => setSelection([])}>
                {t("library.cancel")}
              </button>
            </div>
          )}
        </div>
      </div>
      {undo && (
        <UndoToast
          name={undo.name}
          onUndo={() => {
            undoApply(client, undo.groups);
            setUndo(null);
          }}
        />
      )}
      {toast && <NoticeToast message={toast.message} tone={toast.tone} onDismiss={() => setToast(null)} />}
    </div>
  );
}

function PlaylistForm(props: {
  formRef: React.RefObject<HTMLFormElement>;
  name: string;
  interval: number;
  selected: number;
  onName(name: string): void;
  onInterval(minutes: number): void;
  onSave(): void;
  onCancel(): void;
}) {
  const { t } = useI18n();
  return (
    <form
      ref={props.formRef}
      className="library-playlist-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (props.selected > 0) props.onSave();
      }}
    >
      <label>
        {t("library.name")}
        <input value={props.name} placeholder={t("library.namePlaceholder")} onChange={(event) => props.onName(event.target.value)} />
      </label>
      <label>
        {t("playlist.interval")}
        <select value={props.interval} onChange={(event) => props.onInterval(Number(event.target.value))}>
          {INTERVALS.map((n) => (
            <option key={n} value={n}>{`${n} ${t("playlist.minutes")}`}</option>
          ))}
        </select>
      </label>
      <p className="muted small">{t("library.pickHint", { n: props.selected })}</p>
      <div className="library-playlist-form__actions">
        <button type="button" className="btn btn--ghost btn--sm" onClick={props.onCancel}>
          {t("library.cancel")}
        </button>
        <button type="submit" className="btn btn--primary btn--sm" disabled={props.selected === 0}>
          {t("playlist.save")}
        </button>
      </div>
    </form>
  );
}

function NowPlaying({ rotation, paused }: { rotation: LocalRotationPlaylists; paused: boolean }) {
  const { t } = useI18n();
  const active = rotation.active!;
  const intervalMs = active.intervalMin * 60000;
  const count = active.items.length;
  const queue = Array.from({ length: Math.min(3, count) }, (_, i) => active.items[(rotation.nextIndex + i) % count]);
  return (
    <section className="library-now" data-card="now-playing">
      <span className="chip chip--sm chip--accent">{t("library.nowPlaying")}</span>
      <strong>{active.name}</strong>
      <span className="muted" data-field="next-in">
        {paused ? t("library.pausedRotation") : t("library.nextIn", { t: formatClock(rotation.msLeft) })}
      </span>
      <button type="button" className="btn btn--soft btn--sm" onClick={rotation.forceNext}>
        {t("library.forceNext")}
      </button>
      <div className="library-now__queue">
        <span className="muted small">{t("library.queue")}</span>
        {queue.map((item, i) => (
          <span key={`${i}-${item.path}`} className="library-now__item">
            <MediaThumb item={item} />
            <span className="small">{i + 1}</span>
          </span>
        ))}
      </div>
      <progress max={100} value={Math.max(0, Math.min(100, (1 - rotation.msLeft / intervalMs) * 100))} />
    </section>
  );
}
