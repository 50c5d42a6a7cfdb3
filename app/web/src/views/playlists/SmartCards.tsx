import type { ReactNode } from "react";
import { CatalogThumb } from "../../components/catalog/media";
import { Icon, type IconName } from "../../components/Icon";
import { MediaThumb } from "../../components/MediaThumb";
import { Switch } from "../../components/Switch";
import type { WallpaperItem } from "../../engine/types";
import { candidateKeys, isEnough, useStarterCandidates, type Filler, type SearchFn } from "../../flows/fill";
import { useI18n, type Translate } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";
import { useStore } from "../../stores/store";
import { presetCover } from "./covers";
import { displayName, needsFilling, type EnginePlaylist, type FillPlaylist } from "./PlaylistsView";
import { currentSlot, formatMinutes, type DayWindows, type TimeOfDayRule } from "./schedule";
import { BlockedBar, type WeatherInfo } from "./weather";

// The engine's presets as cards: their cover, what they do right now, their count and switch. An
// empty one is filled from the catalog when it is switched on.

const WEATHER_ICONS: Record<string, IconName> = { rain: "cloud-rain", snow: "snow", clouds: "cloud", clear: "sun" };

export function ruleIcon(p: EnginePlaylist): IconName {
  const rule = p.rule;
  if (rule?.kind === "time_of_day") return "clock";
  if (rule?.kind === "weather") return WEATHER_ICONS[rule.condition ?? ""] ?? "list";
  if (rule?.kind === "focus_hours") return "target";
  return "list";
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

export interface SmartCardsProps {
  presets: readonly EnginePlaylist[];
  windows: DayWindows;
  weather: WeatherInfo | null;
  /** The catalog search empty presets are filled from; without one they only switch. */
  search?: SearchFn;
  filler: Filler;
  connected: boolean;
  count(p: EnginePlaylist): string;
  onToggle(p: EnginePlaylist): void;
  /** Saves the downloaded lists into the preset and switches it on, as one command. */
  save(p: EnginePlaylist, lists: WallpaperItem[][]): Promise<unknown>;
  fill: FillPlaylist;
  failureFor(id: string): ReactNode;
  onOpen(id: string): void;
  onOpenSettings?(): void;
}

export function SmartCards(props: SmartCardsProps) {
  const { t } = useI18n();
  const { search } = props;
  return (
    <section className="shelf" data-group="presets">
      <h3>
        {t("playlists.smartTitle")} <span className="muted">{props.presets.length}</span>
      </h3>
      <p className="muted">{t("organize.advanced")}</p>
      <div className="pl-cards">
        {props.presets.map((p) =>
          search && needsFilling(p) ? (
            <FillableCard key={p.id} {...props} search={search} playlist={p} />
          ) : (
            <SmartPlaylistCard
              key={p.id}
              {...props}
              playlist={p}
              candidates={null}
              countLine={props.count(p)}
              toggle={<Switch on={Boolean(p.active)} label={t("playlists.active")} disabled={!props.connected} onChange={() => props.onToggle(p)} />}
            />
          ),
        )}
      </div>
    </section>
  );
}

/** An empty preset: its candidates make its cover and count, and a press fills it from them. */
function FillableCard(props: SmartCardsProps & { search: SearchFn; playlist: EnginePlaylist }) {
  const { t } = useI18n();
  const { playlist, filler } = props;
  const keys = candidateKeys(playlist.id);
  const { sets } = useStarterCandidates(props.search, keys);
  const progress = useStore(filler);
  const lists = keys.map((key) => sets[key]).map((set, i) => (set?.status === "ready" && isEnough(keys[i], set.items) ? set.items : null));
  const candidates = lists.every(Boolean) ? (lists as CatalogItem[][]).flat() : null;
  const filling = progress?.id === playlist.id;
  const press = () => {
    if (filling) return filler.cancel();
    if (!candidates || playlist.blocked_reason) return props.onToggle(playlist);
    if (progress) return;
    props.fill(playlist.id, lists as CatalogItem[][], (got) => props.save(playlist, got));
  };
  const countLine = filling
    ? t("organize.downloadingCount", { done: progress.done, total: progress.total })
    : candidates
      ? t("playlists.readyToDownload", { n: candidates.length })
      : props.count(playlist);
  return (
    <SmartPlaylistCard
      {...props}
      candidates={candidates}
      countLine={countLine}
      toggle={<Switch on={Boolean(playlist.active)} label={t(filling ? "playlists.cancel" : "playlists.active")} disabled={!props.connected} onChange={press} />}
    />
  );
}

function SmartPlaylistCard(props: SmartCardsProps & { playlist: EnginePlaylist; candidates: CatalogItem[] | null; countLine: string; toggle: ReactNode }) {
  const { t } = useI18n();
  const { playlist } = props;
  const cover = presetCover(playlist, props.candidates);
  return (
    <article className="pl-card" data-playlist-id={playlist.id}>
      <button type="button" className="pl-card__open" onClick={() => props.onOpen(playlist.id)}>
        <span className="pl-card__cover" data-cover={cover.kind} data-tiles={cover.items.length}>
          {cover.kind === "candidates"
            ? cover.items.map((item) => <CatalogThumb key={item.id} item={item} />)
            : cover.items.map((item) => <MediaThumb key={item.path} item={item} />)}
          {cover.items.length === 0 && <Icon name={ruleIcon(playlist)} size={28} />}
        </span>
        <span className="pl-card__title">
          <Icon name={ruleIcon(playlist)} size={16} />
          <span className="pl-card__name">{displayName(t, playlist.name)}</span>
        </span>
      </button>
      <span className="muted small" data-field="live">
        {liveLine(t, playlist, props.windows, props.weather)}
      </span>
      <div className="pl-card__foot">
        <span className="muted small" data-field="count">
          {props.countLine}
        </span>
        {props.toggle}
      </div>
      <BlockedBar reason={playlist.blocked_reason} weather={props.weather} button="playlists.openSettings" onOpenSettings={props.onOpenSettings} />
      {props.failureFor(playlist.id)}
    </article>
  );
}
