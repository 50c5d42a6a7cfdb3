import { useCallback, useEffect, useRef, useState } from "react";
import { Icon } from "../../components/Icon";
import { MediaThumb } from "../../components/MediaThumb";
import { Switch } from "../../components/Switch";
import type { DaemonClient } from "../../engine/client";
import { useDaemon } from "../../engine/hooks";
import type { WallpaperItem } from "../../engine/types";
import { useI18n, type Translate } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";
import { buildLink, copyText } from "../../stores/deepLink";
import "../../theme/catalog.css";
import { Filler, type SaveFill, type SearchFn } from "../../flows/fill";
import { firstDistinctItems } from "./covers";
import { PlaylistDetail } from "./PlaylistDetail";
import { PlaylistMenu } from "./PlaylistMenu";
import { SmartCards } from "./SmartCards";
import { StarterCards, type StarterStatus } from "./StarterCards";
import { routinePresetSlots, type DayWindows } from "./schedule";
import { classifyPlaylistError, FailureLine, type FailureKind, type WeatherInfo } from "./weather";

// The engine's smart playlists: the starters, the user's own and the presets, switched on and
// off, created, rotated and deleted. One command at a time, the list read again after each.

export interface EnginePlaylist {
  id: string;
  name: string;
  items?: WallpaperItem[];
  rule?: { kind: string; condition?: string; morning?: unknown[]; afternoon?: unknown[]; night?: unknown[]; schedule?: { label?: string; items?: unknown[] }[] } | null;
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

/** Fills a playlist from its candidate sets and saves the downloads, showing a failure under it. */
export type FillPlaylist = (id: string, sets: CatalogItem[][], save: SaveFill) => void;

const PRESET_IDS = ["time-of-day", "rainy", "snow", "sunny", "focus-hours"];

/** A preset with nothing in it, which the catalog can fill. */
export function needsFilling(p: EnginePlaylist): boolean {
  return PRESET_IDS.includes(p.id) && playlistItemCount(p) === 0 && !(p.rule?.schedule && p.rule.schedule.length > 0);
}

const FALLBACK_WINDOWS: DayWindows = {
  morning: { start_minutes: 360, end_minutes: 720 },
  afternoon: { start_minutes: 720, end_minutes: 1080 },
  night: { start_minutes: 1080, end_minutes: 360 },
};

export interface PlaylistsViewProps {
  client: DaemonClient;
  /** Opens the settings where the weather is set up. */
  onOpenSettings?(): void;
  /** A playlist to open once (handed over by the add-to-playlist dialog). */
  initialPlaylistId?: string | null;
  onOpenConsumed?(): void;
  /** The catalog search the starter playlists are filled from; without one they are not shown. */
  catalog?: SearchFn;
  /** The catalog search of the detail's item picker. */
  pickerSearch?: SearchFn;
  refreshVersion?: number;
  starterStatus?: StarterStatus;
  onRetryStarters?(): void;
}

/** While the list first loads: five cards and two rows of the real ones' size. */
function Placeholders({ label }: { label: string }) {
  return (
    <div className="view view--playlists" data-view="playlists" aria-busy="true" aria-label={label}>
      <div className="pl-cards" data-placeholder="cards">
        {[0, 1, 2, 3, 4].map((i) => (
          <div key={i} className="pl-card pl-card--placeholder" aria-hidden="true">
            <span className="pl-card__cover f-skeleton" />
            <span className="pl-card__line f-skeleton" />
            <span className="pl-card__line pl-card__line--short f-skeleton" />
            <span className="pl-card__line f-skeleton" />
          </div>
        ))}
      </div>
      <div data-placeholder="rows">
        {[0, 1].map((i) => (
          <div key={i} className="playlist-row playlist-row--placeholder" aria-hidden="true">
            <span className="playlist-row__thumbs f-skeleton" />
            <span className="pl-card__line f-skeleton" />
          </div>
        ))}
      </div>
    </div>
  );
}

export function PlaylistsView(props: PlaylistsViewProps) {
  const { client, initialPlaylistId, onOpenConsumed, catalog, refreshVersion, starterStatus = "idle", onRetryStarters, onOpenSettings } = props;
  const { t, lang } = useI18n();
  const langRef = useRef(lang);
  langRef.current = lang;
  const [filler] = useState(() => new Filler(client, () => langRef.current));
  // Closing the view cancels a running fill at once; a playlist's page opened over the list does not.
  useEffect(() => () => filler.cancel(true), [filler]);
  const snapshot = useDaemon(client);
  const connected = snapshot.status === "connected";
  const [list, setList] = useState<EnginePlaylist[] | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [failure, setFailure] = useState<{ id: string; kind: FailureKind } | null>(null);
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
  // The guard of one command at a time, and its state for what it disables.
  const busy = useRef(false);
  const [running, setRunning] = useState(false);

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
    setRunning(true);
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
      setRunning(false);
    }
  };
  /** A fill clears the failure shown as it starts; its own failure shows under `id`. */
  const fill: FillPlaylist = (id, sets, save) => {
    void filler.fill(id, sets, save, () => setFailure(null)).then((message) => {
      if (message) setFailure({ id, kind: message === "general" ? "general" : classifyPlaylistError(message) });
    });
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
  const failureFor = (id: string) => (failure?.id === id ? <FailureLine kind={failure.kind} onOpenSettings={onOpenSettings} /> : null);
  const count = (p: EnginePlaylist) => {
    const n = playlistItemCount(p);
    return n === 1 ? t("playlists.itemCountOne") : t("playlists.itemCount", { n });
  };

  // Before the first answer: placeholders while the engine is reached, the offline note without it.
  if (list === null && !loadError && (connected || snapshot.status === "connecting")) return <Placeholders label={t("playlists.loading")} />;
  if (loadError || list === null)
    return (
      <div className="view view--playlists" data-view="playlists">
        <p className="muted">{t(connected ? "playlists.errorGeneric" : "playlists.offline")}</p>
        <button type="button" className="btn btn--soft btn--sm" onClick={load}>
          {t("playlists.retry")}
        </button>
      </div>
    );

  const opened = openId ? list.find((p) => p.id === openId) : undefined;
  if (opened)
    return (
      <PlaylistDetail
        key={opened.id}
        client={client}
        playlist={opened}
        windows={windows}
        weather={weather}
        screens={snapshot.state?.screens ?? []}
        history={(snapshot.state?.history as WallpaperItem[] | undefined) ?? []}
        refresh={load}
        onBack={() => {
          setOpenId(null);
          setFailure(null);
        }}
        onOpenSettings={onOpenSettings}
        search={props.pickerSearch}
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
          <button type="submit" className="btn btn--primary btn--sm" disabled={running}>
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
          locked={running}
          starterStatus={starterStatus}
          onRetryStarters={onRetryStarters}
          run={run}
          fill={fill}
          failureFor={failureFor}
          onOpen={setOpenId}
        />
      )}
      <section className="shelf" data-group="own">
        <h3>
          {t("playlists.yoursTitle")} <span className="muted">{own.length}</span>
        </h3>
        {own.length === 0 && <p className="muted">{t("playlists.emptyHint")}</p>}
        {own.map((p) => {
          const slots = p.rule?.schedule?.length ?? 0;
          const thumbs = firstDistinctItems(p, 2);
          return (
            <div key={p.id} className="playlist-row" data-playlist-id={p.id}>
              <span className="playlist-row__thumbs" data-field="thumbs">
                {thumbs.length > 0 ? thumbs.map((item) => <MediaThumb key={item.path} item={item} />) : <Icon name={slots > 0 ? "clock" : "list"} />}
              </span>
              <button type="button" className="playlist-row__name playlist-row__open" onClick={() => setOpenId(p.id)}>
                {displayName(t, p.name)}
              </button>
              <span className="muted">{count(p)}</span>
              {slots > 0 && (
                <span className="muted" data-field="slots">
                  {t("playlists.scheduleSlotsCount", { n: slots })}
                </span>
              )}
              <span className="muted">{t("playlists.intervalMinutes", { n: p.interval_min ?? 0 })}</span>
              <Switch on={Boolean(p.active)} label={t("playlists.active")} disabled={!connected} onChange={() => toggle(p)} />
              <PlaylistMenu label={t("playlists.moreActions")} open={menu === p.id} onOpenChange={(open) => setMenu(open ? p.id : null)}>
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
                  disabled={running || (p.items?.length ?? 0) < 2}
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
              </PlaylistMenu>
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
          );
        })}
      </section>
      <SmartCards
        presets={presets}
        windows={windows}
        weather={weather}
        search={catalog}
        filler={filler}
        connected={connected}
        count={count}
        onToggle={toggle}
        save={(p, lists) =>
          run(p.id, async () => {
            const change = p.id === "time-of-day" ? { slot_items: { morning: lists[0], afternoon: lists[1], night: lists[2] } } : { items: lists[0] };
            await client.playlistUpdate(p.id, change);
            await client.playlistActivate(p.id);
          })
        }
        fill={fill}
        failureFor={failureFor}
        onOpen={setOpenId}
        onOpenSettings={onOpenSettings}
      />
    </div>
  );
}
