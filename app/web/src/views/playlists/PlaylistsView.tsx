import { useCallback, useEffect, useRef, useState } from "react";
import { Icon, type IconName } from "../../components/Icon";
import type { DaemonClient } from "../../engine/client";
import { useDaemon } from "../../engine/hooks";
import type { WallpaperItem } from "../../engine/types";
import { useI18n, type Translate } from "../../i18n/i18n";
import { buildLink, copyText } from "../../stores/deepLink";
import "../../theme/catalog.css";
import { candidateKeys, Filler, isEnough, useStarterCandidates, type SearchFn } from "../../flows/fill";
import type { CatalogItem } from "../../service/catalog";
import { useStore } from "../../stores/store";
import { PlaylistDetail } from "./PlaylistDetail";
import { StarterCards, type StarterStatus } from "./StarterCards";
import { currentSlot, formatMinutes, routinePresetSlots, type DayWindows, type TimeOfDayRule } from "./schedule";

// The engine's smart playlists: the presets and the user's own, switched on and off, created,
// rotated and deleted. One command at a time, the list read again after each.

export interface EnginePlaylist {
  id: string;
  name: string;
  items?: WallpaperItem[];
  rule?: { kind: string; condition?: string; morning?: unknown[]; afternoon?: unknown[]; night?: unknown[]; schedule?: { items?: unknown[] }[] } | null;
  active?: boolean;
  interval_min?: number;
  preset?: boolean;
  blocked_reason?: string | null;
}

/** A name that is a text key is shown translated. */
export function displayName(t: Translate, name: string): string {
  return name.startsWith("playlists.") ? t(name) : name;
}

export function playlistItemCount(p: EnginePlaylist): number {
  const rule = p.rule;
  if (rule?.kind === "time_of_day") {
    if (rule.schedule && rule.schedule.length > 0) return rule.schedule.reduce((n, slot) => n + (slot.items?.length ?? 0), 0);
    return (rule.morning?.length ?? 0) + (rule.afternoon?.length ?? 0) + (rule.night?.length ?? 0);
  }
  return p.items?.length ?? 0;
}

export function classifyPlaylistError(message: string): "weather_disabled" | "weather_unavailable" | "general" {
  if (message.includes("needs the weather")) return "weather_disabled";
  if (message.includes("no condition is known yet")) return "weather_unavailable";
  return "general";
}

export const FAILURE_TEXT = {
  weather_disabled: "playlists.blockedWeatherDisabled",
  weather_unavailable: "playlists.blockedWeatherUnavailable",
  general: "playlists.errorGeneric",
} as const;

function ruleIcon(p: EnginePlaylist): IconName {
  const rule = p.rule;
  if (rule?.kind === "time_of_day") return "clock";
  if (rule?.kind === "weather") return rule.condition === "snow" ? "snow" : rule.condition === "clear" ? "sun" : "cloud";
  if (rule?.kind === "focus_hours") return "target";
  return "list";
}

function Toggle({ on, label, disabled, onToggle }: { on: boolean; label: string; disabled?: boolean; onToggle(): void }) {
  return (
    <button type="button" role="switch" className="switch" aria-checked={on} aria-label={label} disabled={disabled} onClick={onToggle} />
  );
}

interface WeatherInfo {
  enabled?: boolean;
  condition?: string | null;
  location?: unknown;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** What a preset does right now: the time slot, the weather, or the focus hint. */
function liveLine(t: Translate, p: EnginePlaylist, windows: DayWindows, weather: WeatherInfo | null): string {
  const rule = p.rule;
  if (rule?.kind === "time_of_day") {
    const now = new Date();
    const key = currentSlot(windows, rule as TimeOfDayRule, now.getHours() * 60 + now.getMinutes());
    if (!key) return t("playlists.noSlot");
    const custom = (rule as TimeOfDayRule).schedule?.find((s) => s.id === key);
    const slot = custom ? custom.label || formatMinutes(custom.window.start_minutes) : t(`playlists.slot${capitalised(key)}`);
    return t("playlists.currentSlot", { slot });
  }
  if (rule?.kind === "weather") {
    if (!weather?.condition) return t(weather?.enabled ? "playlists.weatherWaiting" : "playlists.weatherHint");
    return t(`playlists.cond${capitalised(rule.condition ?? "")}`);
  }
  return t("playlists.focusHint");
}

const PRESET_IDS = ["time-of-day", "rainy", "snow", "sunny", "focus-hours"];

/** A preset with nothing in it, which the catalog can fill. */
export function needsFilling(p: EnginePlaylist): boolean {
  return PRESET_IDS.includes(p.id) && playlistItemCount(p) === 0 && !(p.rule?.schedule && p.rule.schedule.length > 0);
}

/** An empty preset's count and switch: switched on with enough candidates, it is filled first. */
function PresetFill(props: {
  playlist: EnginePlaylist;
  search: SearchFn;
  filler: Filler;
  connected: boolean;
  count: string;
  onToggle(): void;
  save(lists: WallpaperItem[][]): Promise<unknown>;
  showFailure(message: string): void;
}) {
  const { t } = useI18n();
  const { playlist, filler } = props;
  const keys = candidateKeys(playlist.id);
  const { sets } = useStarterCandidates(props.search, keys);
  const progress = useStore(filler);
  const ready = keys.map((key) => sets[key]).every((set, i) => set?.status === "ready" && isEnough(keys[i], set.items));
  const candidates = ready ? keys.flatMap((key) => (sets[key] as { items: CatalogItem[] }).items) : [];
  const filling = progress?.id === playlist.id;
  const press = () => {
    if (filling) return filler.cancel();
    if (!ready) return props.onToggle();
    if (progress) return;
    void filler.fill(playlist.id, keys.map((key) => (sets[key] as { items: CatalogItem[] }).items), props.save).then((failure) => failure && props.showFailure(failure));
  };
  return (
    <>
      <span className="muted">
        {filling
          ? t("organize.downloadingCount", { done: progress.done, total: progress.total })
          : ready
            ? t("playlists.readyToDownload", { n: candidates.length })
            : props.count}
      </span>
      <Toggle on={Boolean(playlist.active)} label={t(filling ? "playlists.cancel" : "playlists.active")} disabled={!props.connected} onToggle={press} />
    </>
  );
}

const FALLBACK_WINDOWS: DayWindows = {
  morning: { start_minutes: 360, end_minutes: 720 },
  afternoon: { start_minutes: 720, end_minutes: 1080 },
  night: { start_minutes: 1080, end_minutes: 360 },
};

export interface PlaylistsViewProps {
  client: DaemonClient;
  /** A playlist to open once (handed over by the add-to-playlist dialog). */
  initialPlaylistId?: string | null;
  onOpenConsumed?(): void;
  /** The catalog search the starter playlists are filled from; without one they are not shown. */
  catalog?: SearchFn;
  refreshVersion?: number;
  starterStatus?: StarterStatus;
  onRetryStarters?(): void;
}

export function PlaylistsView({ client, initialPlaylistId, onOpenConsumed, catalog, refreshVersion, starterStatus = "idle", onRetryStarters }: PlaylistsViewProps) {
  const { t, lang } = useI18n();
  const langRef = useRef(lang);
  langRef.current = lang;
  const [filler] = useState(() => new Filler(client, () => langRef.current));
  const snapshot = useDaemon(client);
  const connected = snapshot.status === "connected";
  const [list, setList] = useState<EnginePlaylist[] | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [failure, setFailure] = useState<{ id: string; kind: keyof typeof FAILURE_TEXT } | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [mode, setMode] = useState<"simple" | "schedule">("simple");
  const [windows, setWindows] = useState<DayWindows>(FALLBACK_WINDOWS);
  const [weather, setWeather] = useState<WeatherInfo | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [createdId, setCreatedId] = useState<string | null>(null);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const busy = useRef(false);

  useEffect(() => {
    if (!initialPlaylistId) return;
    setOpenId(initialPlaylistId);
    onOpenConsumed?.();
  }, [initialPlaylistId, onOpenConsumed]);
  useEffect(() => {
    if (!copiedId) return;
    const timer = setTimeout(() => setCopiedId(null), 1800);
    return () => clearTimeout(timer);
  }, [copiedId]);

  const load = useCallback(() => {
    client.playlistsList().then(
      (answer) => {
        const { playlists, windows: day, weather: sky } = (answer ?? {}) as { playlists?: EnginePlaylist[]; windows?: DayWindows; weather?: WeatherInfo };
        setWeather(sky ?? null);
        setList(Array.isArray(playlists) ? playlists : []);
        if (day?.morning && day.afternoon && day.night) setWindows(day);
        setLoadError(false);
      },
      () => setLoadError(true),
    );
  }, [client]);
  useEffect(() => {
    if (connected) load();
  }, [connected, load, refreshVersion]);

  /** One command at a time; the list is read again after it, a failure shows under `id`. */
  const run = async (id: string, action: () => Promise<unknown>): Promise<boolean> => {
    if (busy.current) return false;
    busy.current = true;
    setFailure(null);
    try {
      await action();
      load();
      return true;
    } catch (error) {
      setFailure({ id, kind: classifyPlaylistError(error instanceof Error ? error.message : String(error)) });
      return false;
    } finally {
      busy.current = false;
    }
  };
  const toggle = (p: EnginePlaylist) => void run(p.id, () => (p.active ? client.playlistDeactivate(p.id) : client.playlistActivate(p.id)));
  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    const request = mode === "simple" ? { name: trimmed } : { name: trimmed, rule: { kind: "time_of_day", morning: [], afternoon: [], night: [], schedule: routinePresetSlots() } };
    let created: string | null = null;
    const ok = await run("__create__", async () => {
      created = ((await client.playlistCreate(request)) as { playlist?: { id?: string } } | null)?.playlist?.id ?? null;
    });
    if (ok) {
      setFormOpen(false);
      setName("");
      setMode("simple");
      if (created) {
        setCreatedId(created);
        setOpenId(created);
      }
    }
  };
  const failureFor = (id: string) =>
    failure?.id === id ? (
      <p className="detail-error" role="alert">
        {t(FAILURE_TEXT[failure.kind])}
      </p>
    ) : null;
  const count = (p: EnginePlaylist) => {
    const n = playlistItemCount(p);
    return n === 1 ? t("playlists.itemCountOne") : t("playlists.itemCount", { n });
  };

  if (loadError || (!connected && list === null))
    return (
      <div className="view view--playlists" data-view="playlists">
        <p className="muted">{t(connected ? "playlists.errorGeneric" : "playlists.offline")}</p>
        <button type="button" className="btn btn--soft btn--sm" onClick={load}>
          {t("playlists.retry")}
        </button>
      </div>
    );
  if (list === null)
    return <div className="view view--playlists" data-view="playlists" aria-busy="true" aria-label={t("playlists.loading")} />;

  const opened = openId ? list.find((p) => p.id === openId) : undefined;
  if (opened)
    return (
      <PlaylistDetail
        key={opened.id}
        client={client}
        playlist={opened}
        windows={windows}
        screens={snapshot.state?.screens ?? []}
        history={(snapshot.state?.history as WallpaperItem[] | undefined) ?? []}
        refresh={load}
        onBack={() => {
          setOpenId(null);
          setFailure(null);
        }}
        initialEditing={opened.id === createdId}
      />
    );

  const presets = list.filter((p) => p.preset);
  const own = list.filter((p) => !p.preset && !p.name.startsWith("playlists.examples."));
  return (
    <div className="view view--playlists" data-view="playlists">
      <header className="view-head">
        <div>
          <p className="eyebrow">{t("playlists.over")}</p>
          <h2>{t("playlists.title")}</h2>
          <p className="muted">{t("playlists.subtitle")}</p>
        </div>
        <button type="button" className="btn btn--primary" disabled={formOpen || !connected} onClick={() => setFormOpen(true)}>
          <Icon name="plus" size={14} /> {t("playlists.newPlaylist")}
        </button>
      </header>
      {formOpen && (
        <form
          className="playlist-form"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <label>
            {t("playlists.nameLabel")}{" "}
            <input value={name} placeholder={t("playlists.namePlaceholder")} onChange={(e) => setName(e.target.value)} autoFocus />
          </label>
          <label>
            {t("playlists.createModeLabel")}{" "}
            <select value={mode} onChange={(e) => setMode(e.target.value as "simple" | "schedule")}>
              <option value="simple">{t("playlists.createModeSimple")}</option>
              <option value="schedule">{t("playlists.createModeSchedule")}</option>
            </select>
          </label>
          <button type="submit" className="btn btn--primary btn--sm">
            {t("playlists.create")}
          </button>
          <button
            type="button"
            className="btn btn--ghost btn--sm"
            onClick={() => {
              setFormOpen(false);
              setMode("simple");
              setFailure(null);
            }}
          >
            {t("playlists.cancel")}
          </button>
          {failureFor("__create__")}
        </form>
      )}
      {catalog && (
        <StarterCards
          client={client}
          playlists={list}
          search={catalog}
          filler={filler}
          connected={connected}
          locked={busy.current}
          starterStatus={starterStatus}
          onRetryStarters={onRetryStarters}
          run={run}
          showFailure={(id, message) => setFailure({ id, kind: message === "general" ? "general" : classifyPlaylistError(message) })}
          failureFor={failureFor}
          onOpen={setOpenId}
        />
      )}
      <section className="shelf" data-group="own">
        <h3>
          {t("playlists.yoursTitle")} <span className="muted">{own.length}</span>
        </h3>
        {own.length === 0 && <p className="muted">{t("playlists.emptyHint")}</p>}
        {own.map((p) => (
          <div key={p.id} className="playlist-row" data-playlist-id={p.id}>
            <Icon name={ruleIcon(p)} />
            <button type="button" className="playlist-row__name playlist-row__open" onClick={() => setOpenId(p.id)}>
              {displayName(t, p.name)}
            </button>
            <span className="muted">{count(p)}</span>
            <span className="muted">{t("playlists.intervalMinutes", { n: p.interval_min ?? 0 })}</span>
            <Toggle on={Boolean(p.active)} label={t("playlists.active")} disabled={!connected} onToggle={() => toggle(p)} />
            <div className="playlist-menu" onKeyDown={(e) => e.key === "Escape" && setMenu(null)}>
              <button type="button" className="btn btn--icon" aria-label={t("playlists.moreActions")} aria-expanded={menu === p.id} onClick={() => setMenu(menu === p.id ? null : p.id)}>
                ⋯
              </button>
              {menu === p.id && (
                <div role="menu" className="playlist-menu__list">
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenu(null);
                      setOpenId(p.id);
                    }}
                  >
                    {t("playlists.edit")}
                  </button>
                  <button type="button" role="menuitem" onClick={() => void copyText(buildLink(`playlist/${p.id}`)).then((ok) => ok && setCopiedId(p.id))}>
                    {t(copiedId === p.id ? "shortcuts.copied" : "shortcuts.copyUrl")}
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    disabled={(p.items?.length ?? 0) < 2}
                    onClick={() => {
                      setMenu(null);
                      const items = p.items ?? [];
                      void run(p.id, () => client.playlistUpdate(p.id, { items: [...items.slice(1), items[0]] }));
                    }}
                  >
                    {t("playlists.rotate")}
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenu(null);
                      setConfirming(p.id);
                    }}
                  >
                    {t("playlists.delete")}
                  </button>
                </div>
              )}
            </div>
            {confirming === p.id && (
              <div className="playlist-confirm" role="alertdialog" aria-label={t("playlists.confirmDelete", { name: displayName(t, p.name) })}>
                <span>{t("playlists.confirmDelete", { name: displayName(t, p.name) })}</span>
                <button type="button" className="btn btn--soft btn--sm" onClick={() => void run(p.id, () => client.playlistDelete(p.id)).then(() => setConfirming(null))}>
                  {t("playlists.delete")}
                </button>
                <button type="button" className="btn btn--ghost btn--sm" onClick={() => setConfirming(null)}>
                  {t("playlists.cancel")}
                </button>
              </div>
            )}
            {failureFor(p.id)}
          </div>
        ))}
      </section>
      <section className="shelf" data-group="presets">
        <h3>
          {t("playlists.smartTitle")} <span className="muted">{presets.length}</span>
        </h3>
        <p className="muted">{t("organize.advanced")}</p>
        {presets.map((p) => (
          <div key={p.id} className="playlist-row" data-playlist-id={p.id}>
            <Icon name={ruleIcon(p)} />
            <button type="button" className="playlist-row__name playlist-row__open" onClick={() => setOpenId(p.id)}>
              {displayName(t, p.name)}
            </button>
            <span className="muted small" data-field="live">
              {liveLine(t, p, windows, weather)}
            </span>
            {catalog && needsFilling(p) && !p.blocked_reason ? (
              <PresetFill
                playlist={p}
                search={catalog}
                filler={filler}
                connected={connected}
                onToggle={() => toggle(p)}
                save={(lists) =>
                  run(p.id, async () => {
                    const change =
                      p.id === "time-of-day" ? { slot_items: { morning: lists[0], afternoon: lists[1], night: lists[2] } } : { items: lists[0] };
                    await client.playlistUpdate(p.id, change);
                    await client.playlistActivate(p.id);
                  })
                }
                showFailure={(message) => setFailure({ id: p.id, kind: message === "general" ? "general" : classifyPlaylistError(message) })}
                count={count(p)}
              />
            ) : (
              <>
                <span className="muted">{count(p)}</span>
                <Toggle on={Boolean(p.active)} label={t("playlists.active")} disabled={!connected} onToggle={() => toggle(p)} />
              </>
            )}
            {p.blocked_reason && (
              <span className="muted">{t(p.blocked_reason === "weather_disabled" ? "playlists.blockedWeatherDisabled" : "playlists.blockedWeatherUnavailable")}</span>
            )}
            {failureFor(p.id)}
          </div>
        ))}
      </section>
    </div>
  );
}
