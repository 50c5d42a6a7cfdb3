import { useEffect, useState } from "react";
import { Icon } from "../../components/Icon";
import { MediaThumb } from "../../components/MediaThumb";
import { Switch } from "../../components/Switch";
import type { DaemonClient } from "../../engine/client";
import type { WallpaperItem } from "../../engine/types";
import type { SearchFn } from "../../flows/fill";
import { useI18n } from "../../i18n/i18n";
import { fileBaseName } from "../../shell/files";
import { buildLink, copyText } from "../../stores/deepLink";
import { PlaylistItemPicker } from "./PlaylistItemPicker";
import { PlaylistMenu } from "./PlaylistMenu";
import { displayName, type EnginePlaylist } from "./PlaylistsView";
import { BlockedBar, classifyPlaylistError, FailureLine, type FailureKind, type WeatherInfo } from "./weather";
import {
  currentSlot,
  DAY_WINDOWS,
  defaultDaySlots,
  formatMinutes,
  keptCollapsed,
  parseClock,
  routineSchedule,
  slotChange,
  slotItems,
  steppedInterval,
  timelineShare,
  windowContains,
  withCollapsed,
  withTimeBlock,
  type DayWindow,
  type DayWindows,
  type TimeOfDayRule,
  type TimeSlot,
} from "./schedule";

// One engine playlist on its own page: what plays now, its rules and switch, and in editing mode
// its interval, screens, items and time blocks. Every change is one update, then a reload.

const COPIED_MS = 1800;

export interface PlaylistDetailProps {
  client: DaemonClient;
  playlist: EnginePlaylist;
  windows: DayWindows;
  weather: WeatherInfo | null;
  screens: string[];
  history: WallpaperItem[];
  refresh(): void;
  onBack(): void;
  onOpenSettings?(): void;
  /** The item picker's catalog search. */
  search?: SearchFn;
  initialEditing?: boolean;
}

/** A field that shows what is saved whenever it is not being typed in: on leaving it, the typed
 *  text is handed on, and a value refused here or by the engine gives way to the saved one. */
function SavedInput({ saved, type, onCommit }: { saved: string; type?: string; onCommit(text: string): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      type={type}
      value={draft ?? saved}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={() => {
        if (draft !== null) onCommit(draft);
        setDraft(null);
      }}
    />
  );
}

const capital = (name: DayWindow) => `playlists.slot${name[0].toUpperCase()}${name.slice(1)}`;

export function PlaylistDetail(props: PlaylistDetailProps) {
  const { client, playlist, windows, weather, screens, history, refresh, onBack, onOpenSettings, initialEditing } = props;
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<FailureKind | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [editing, setEditing] = useState(initialEditing ?? false);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const [picking, setPicking] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const rule = playlist.rule?.kind === "time_of_day" ? (playlist.rule as unknown as TimeOfDayRule) : null;
  const custom = rule?.schedule && rule.schedule.length > 0 ? rule.schedule : null;
  const name = displayName(t, playlist.name);
  const interval = playlist.interval_min ?? 30;
  const displays = ((playlist as { displays?: string[] }).displays ?? []) as string[];
  const link = buildLink(`playlist/${playlist.id}`);
  const now = new Date();
  const minute = now.getHours() * 60 + now.getMinutes();
  const playing = rule ? currentSlot(windows, rule, minute) : "pool";

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const run = async (action: () => Promise<unknown>, after = refresh) => {
    if (busy) return;
    setBusy(true);
    setFailure(null);
    try {
      await action();
      after();
    } catch (error) {
      setFailure(classifyPlaylistError(error instanceof Error ? error.message : String(error)));
    } finally {
      setBusy(false);
    }
  };
  const save = (change: Record<string, unknown>) => void run(() => client.playlistUpdate(playlist.id, change));
  const storeSlot = (key: string, items: WallpaperItem[]) => save(slotChange(rule, key, items));
  const slots: TimeSlot[] = custom ?? (rule ? defaultDaySlots(windows, rule, (n) => t(capital(n))) : []);
  // Collapsing is kept per slot id across saves; a slot gone from the schedule is forgotten.
  const slotIds = slots.map((s) => s.id).join("\n");
  useEffect(() => setCollapsed((now) => keptCollapsed(now, slotIds.split("\n"))), [slotIds]);

  const itemList = (key: string) => {
    const items = slotItems(playlist, key);
    const move = (from: number, to: number) => {
      if (to < 0 || to >= items.length) return;
      const next = [...items];
      [next[from], next[to]] = [next[to], next[from]];
      storeSlot(key, next);
    };
    return items.length === 0 ? (
      <p className="muted small">{t("playlists.poolEmpty")}</p>
    ) : (
      <ol className="playlist-items">
        {items.map((item, i) => (
          <li key={`${i}-${item.path}`} className="playlist-items__row">
            <MediaThumb item={item} />
            <span className="muted small">{i + 1}</span>
            <span className="playlist-items__name">{fileBaseName(item.path)}</span>
            <button type="button" className="btn btn--icon btn--sm" aria-label={t("playlists.moveUp")} disabled={busy || i === 0} onClick={() => move(i, i - 1)}>
              ↑
            </button>
            <button type="button" className="btn btn--icon btn--sm" aria-label={t("playlists.moveDown")} disabled={busy || i === items.length - 1} onClick={() => move(i, i + 1)}>
              ↓
            </button>
            <button type="button" className="btn btn--icon btn--sm" aria-label={t("playlists.remove")} onClick={() => storeSlot(key, items.filter((x) => x.path !== item.path))}>
              ×
            </button>
          </li>
        ))}
      </ol>
    );
  };
  const addButton = (key: string) => (
    <button type="button" className="btn btn--soft btn--sm" onClick={() => setPicking(key)}>
      {t("playlists.addWallpapers")}
    </button>
  );
  const saveWindow = (s: TimeSlot, edge: "start_minutes" | "end_minutes", text: string) => {
    const value = parseClock(text);
    const other = edge === "start_minutes" ? s.window.end_minutes : s.window.start_minutes;
    if (value === null || value === other || value === s.window[edge]) return;
    save({ schedule: custom!.map((x) => (x.id === s.id ? { ...x, window: { ...x.window, [edge]: value } } : x)) });
  };

  const nowItems = (playing ? slotItems(playlist, playing) : []).slice(0, 4);
  const ruleChip = rule
    ? custom
      ? custom.map((s) => s.label || formatMinutes(s.window.start_minutes)).join(" · ")
      : DAY_WINDOWS.map((n) => t(capital(n))).join(" · ")
    : playlist.rule?.kind === "weather"
      ? t(`playlists.cond${(playlist.rule.condition ?? "")[0]?.toUpperCase() ?? ""}${(playlist.rule.condition ?? "").slice(1)}`)
      : playlist.rule?.kind === "focus_hours"
        ? t("playlists.focusHours")
        : null;

  return (
    <div className="view view--playlists playlist-detail" data-view="playlist-detail" data-playlist-id={playlist.id}>
      <nav className="breadcrumbs">
        <button type="button" className="btn btn--ghost btn--sm" onClick={onBack}>
          {t("nav.playlists")}
        </button>
        <span>/</span>
        <span>{name}</span>
      </nav>
      <header className="playlist-detail__head">
        <h2>{name}</h2>
        <div className="playlist-detail__now">
          {nowItems.map((item) => (
            <MediaThumb key={item.path} item={item} />
          ))}
        </div>
        <Switch large label={t("playlists.active")} on={playlist.active === true} disabled={busy} onChange={(on) => void run(() => (on ? client.playlistActivate(playlist.id) : client.playlistDeactivate(playlist.id)))} />
        {!playlist.preset && (
          <PlaylistMenu label={t("playlists.moreActions")} open={menuOpen} onOpenChange={setMenuOpen}>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                setConfirming(true);
              }}
            >
              {t("playlists.delete")}
            </button>
          </PlaylistMenu>
        )}
      </header>
      {confirming && (
        <div className="playlist-confirm" role="alertdialog" aria-label={t("playlists.confirmDelete", { name })}>
          <span>{t("playlists.confirmDelete", { name })}</span>
          <button type="button" className="btn btn--sm" disabled={busy} onClick={() => void run(() => client.playlistDelete(playlist.id), () => (refresh(), onBack()))}>
            {t("playlists.delete")}
          </button>
          <button type="button" className="btn btn--ghost btn--sm" onClick={() => setConfirming(false)}>
            {t("playlists.cancel")}
          </button>
        </div>
      )}
      <BlockedBar
        reason={playlist.blocked_reason}
        weather={weather}
        button={playlist.blocked_reason === "weather_disabled" ? "nav.settings" : "playlists.openSettings"}
        onOpenSettings={onOpenSettings}
      />
      {playlist.rule?.kind === "weather" && weather?.enabled && !weather.condition && <p className="muted">{t("playlists.weatherWaiting")}</p>}
      {failure && <FailureLine kind={failure} onOpenSettings={onOpenSettings} />}
      <div className="playlist-detail__rules">
        <span className="muted">{t("playlists.rulesLabel")}</span>
        <span className="chip chip--sm">{t("playlists.intervalMinutes", { n: interval })}</span>
        <span className="chip chip--sm">
          {displays.length === 0 ? t("playlists.displaysAll") : displays.map((id) => (screens.includes(id) ? t("playlists.screenN", { n: screens.indexOf(id) + 1 }) : id)).join(" · ")}
        </span>
        {ruleChip && <span className="chip chip--sm">{ruleChip}</span>}
        <button type="button" className="btn btn--ghost btn--sm" title={link} onClick={() => void copyText(link).then((ok) => ok && setCopied(true))}>
          {copied ? t("shortcuts.copiedBanner", { url: link }) : t("shortcuts.copyUrl")}
        </button>
        <button type="button" className="btn btn--soft btn--sm" onClick={() => setEditing((e) => !e)}>
          {t(editing ? "playlists.done" : "playlists.edit")}
        </button>
      </div>
      {rule && (
        <div className="playlist-timeline" role="group" aria-label={t("playlists.timelineLabel")}>
          {slots.map((s) => (
            <button
              key={s.id}
              type="button"
              className="playlist-timeline__segment"
              aria-current={windowContains(s.window, minute) ? "time" : undefined}
              style={{ flexGrow: timelineShare(s.window) }}
              onClick={() => {
                setEditing(true);
                setCollapsed((now) => withCollapsed(now, s.id, false));
              }}
            >
              <span className="small">{formatMinutes(s.window.start_minutes)}</span>
              <strong className="small">{s.label || formatMinutes(s.window.start_minutes)}</strong>
              <span className="muted small">{s.items.length}</span>
            </button>
          ))}
        </div>
      )}
      {editing && (
        <div className="playlist-detail__edit">
          <div className="playlist-detail__row">
            <span>{t("playlists.intervalLabel")}</span>
            <button type="button" className="btn btn--icon btn--sm" aria-label={t("playlists.intervalDecrease")} disabled={busy || steppedInterval(interval, -1) === null} onClick={() => save({ interval_min: steppedInterval(interval, -1) })}>
              −
            </button>
            <span>{t("playlists.intervalMinutes", { n: interval })}</span>
            <button type="button" className="btn btn--icon btn--sm" aria-label={t("playlists.intervalIncrease")} disabled={busy || steppedInterval(interval, 1) === null} onClick={() => save({ interval_min: steppedInterval(interval, 1) })}>
              +
            </button>
          </div>
          <div className="playlist-detail__row">
            <span>{t("playlists.displaysLabel")}</span>
            <button type="button" className="chip" aria-pressed={displays.length === 0} onClick={() => save({ displays: [] })}>
              {t("playlists.displaysAll")}
            </button>
            {[...screens, ...displays.filter((id) => !screens.includes(id))].map((id) => (
              <button
                key={id}
                type="button"
                className="chip"
                aria-pressed={displays.includes(id)}
                onClick={() => save({ displays: displays.includes(id) ? displays.filter((d) => d !== id) : [...displays, id] })}
              >
                {screens.includes(id) ? t("playlists.screenN", { n: screens.indexOf(id) + 1 }) : id}
              </button>
            ))}
            <span className="muted small">{t("playlists.displaysHint")}</span>
          </div>
          {rule && (
            <div className="playlist-detail__row">
              <button type="button" className="btn btn--soft btn--sm" disabled={busy} onClick={() => save({ schedule: withTimeBlock(slots) })}>
                {t("playlists.addTimeBlock")}
              </button>
              <button type="button" className="btn btn--soft btn--sm" disabled={busy} onClick={() => save({ schedule: routineSchedule(rule) })}>
                {t("playlists.useRoutinePreset")}
              </button>
              {custom && (
                <button type="button" className="btn btn--ghost btn--sm" disabled={busy} onClick={() => save({ schedule: [] })}>
                  {t("playlists.resetWindows")}
                </button>
              )}
            </div>
          )}
        </div>
      )}
      {rule && custom
        ? custom.map((s) => {
            const open = !collapsed.has(s.id);
            return (
              <section key={s.id} className="playlist-slot" data-slot={s.id}>
                <div className="playlist-slot__head">
                  <h3>
                    <button type="button" className="playlist-slot__toggle" aria-expanded={open} onClick={() => setCollapsed((now) => withCollapsed(now, s.id, open))}>
                      <Icon name="chevron-right" size={14} />
                      {s.label || formatMinutes(s.window.start_minutes)}
                    </button>
                  </h3>
                  <span className="muted small">{`${formatMinutes(s.window.start_minutes)}–${formatMinutes(s.window.end_minutes)}`}</span>
                  {windowContains(s.window, minute) && <span className="chip chip--sm chip--accent">{t("playlists.activeNow")}</span>}
                  {editing && custom.length >= 2 && (
                    <button type="button" className="btn btn--icon btn--sm" aria-label={t("playlists.removeTimeBlock")} onClick={() => save({ schedule: custom.filter((x) => x.id !== s.id) })}>
                      ×
                    </button>
                  )}
                </div>
                {open && editing && (
                  <div className="playlist-detail__row">
                    <label>
                      {t("playlists.slotNameLabel")}
                      <SavedInput
                        saved={s.label}
                        onCommit={(text) => {
                          const label = text.trim();
                          if (label !== s.label) save({ schedule: custom.map((x) => (x.id === s.id ? { ...x, label } : x)) });
                        }}
                      />
                    </label>
                    <label>
                      {t("playlists.slotStartLabel")}
                      <SavedInput type="time" saved={formatMinutes(s.window.start_minutes)} onCommit={(text) => saveWindow(s, "start_minutes", text)} />
                    </label>
                    <label>
                      {t("playlists.slotEndLabel")}
                      <SavedInput type="time" saved={formatMinutes(s.window.end_minutes)} onCommit={(text) => saveWindow(s, "end_minutes", text)} />
                    </label>
                  </div>
                )}
                {open && addButton(s.id)}
                {open && itemList(s.id)}
              </section>
            );
          })
        : rule
          ? DAY_WINDOWS.map((n) => (
              <section key={n} className="playlist-slot" data-slot={n}>
                <h3>
                  {t(capital(n))} <span className="muted small">{`${formatMinutes(windows[n].start_minutes)}–${formatMinutes(windows[n].end_minutes)}`}</span>
                </h3>
                {addButton(n)}
                {itemList(n)}
              </section>
            ))
          : (
              <section className="playlist-slot" data-slot="pool">
                <h3>{t("playlists.yoursTitle")}</h3>
                {addButton("pool")}
                {itemList("pool")}
              </section>
            )}
      {picking && (
        <PlaylistItemPicker
          client={client}
          name={name}
          present={slotItems(playlist, picking)}
          history={history}
          search={props.search}
          onPick={(item) => {
            const key = picking;
            setPicking(null);
            const items = slotItems(playlist, key);
            if (!items.some((x) => x.path === item.path)) storeSlot(key, [...items, item]);
          }}
          onClose={() => setPicking(null)}
        />
      )}
    </div>
  );
}

