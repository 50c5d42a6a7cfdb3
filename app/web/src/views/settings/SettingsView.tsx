import { useCallback, useEffect, useState } from "react";
import { Icon } from "../../components/Icon";
import type { DaemonClient } from "../../engine/client";
import { useDaemon, useSystemInfo } from "../../engine/hooks";
import { MeetingModeCard } from "../../components/MeetingModeCard";
import type { EngineConfig } from "../../engine/types";
import type { Updater } from "../../flows/updater";
import { useI18n } from "../../i18n/i18n";
import { LANGUAGES } from "../../i18n/languages";
import type { AccountClient } from "../../service/account";
import { readPref, writePref } from "../../shell/storage";
import { OPT_IN_KEY } from "../../stores/crashReports";
import { ACCENT_KEY, applyStoredAccent, storedAccent } from "../../theme/accent";
import { DENSITY_KEY, applyStoredDensity } from "../../theme/density";
import { useTheme, type ThemeChoice } from "../../theme/theme";
import { AccountSection } from "./AccountSection";
import { HotkeysSection } from "./HotkeysSection";
import { SECTION_KEY, SOFT_LOOP_KEY, softLoopOn } from "./prefs";
import { Row, SwitchRow } from "./Row";

import {
  ACCENTS,
  ENGINE_DEFAULTS,
  FPS_CAPS,
  SECTIONS,
  SPEEDS,
  WEATHER_CITIES,
  asLocation,
  batteryStep,
  cityChoice,
  idleChoices,
  sparklinePoints,
  type SectionId,
} from "./tables";
import { UpdatesCard } from "./UpdatesCard";
import { denseScreenTag } from "../../shell/desktopNames";
import "../../theme/settings.css";

const BUILD_ID = "linux";

function storedSection(): SectionId {
  const stored = readPref(SECTION_KEY);
  return SECTIONS.some(([id]) => id === stored) ? (stored as SectionId) : "appearance";
}

const one = (n: number) => n.toFixed(1);

export interface SettingsViewProps {
  client: DaemonClient;
  account: AccountClient;
  onAccountChanged(): void;
  updater?: Updater;
  onOpenStudio?(): void;
  onOpenScreens?(): void;
}

export function SettingsView({ client, account, onAccountChanged, updater, onOpenStudio, onOpenScreens }: SettingsViewProps) {
  const { t, lang, setLang } = useI18n();
  const { choice, setChoice } = useTheme();
  const snapshot = useDaemon(client);
  const connected = snapshot.status === "connected";
  const state = snapshot.state;
  // A state or configuration left from before a disconnection cannot be changed: it counts as none.
  const config = connected ? state?.config : undefined;
  const stateOffline = !connected || !state;
  const { info, cpuHistory: cpu } = useSystemInfo(client);
  const [section, setSection] = useState<SectionId>(storedSection);
  const [accent, setAccent] = useState(storedAccent);
  const [density, setDensity] = useState(() => readPref(DENSITY_KEY) ?? "comfortable");
  const [softLoop, setSoftLoop] = useState(softLoopOn);
  const [crashReports, setCrashReports] = useState(() => readPref(OPT_IN_KEY) === "1");

  const change = useCallback(
    (fields: Record<string, unknown>) => {
      if (!config) return;
      client.setConfig({ ...config, ...fields } as EngineConfig).catch(() => {});
    },
    [client, config],
  );
  const refresh = useCallback(() => void client.getState().catch(() => {}), [client]);
  const offline = !config;
  const engineLabel = info ? (info.engine === "mpv" ? t("settings.engineMpv") : t("settings.engineAv")) : null;
  const cpuNow = info && typeof info.cpu_pct === "number" ? `${one(info.cpu_pct)}%` : "—";
  const ram = info && typeof info.ram_mb === "number" ? `${Math.round(info.ram_mb)} MB` : "—";
  const screens = info?.screens ?? [];

  const pick = (id: SectionId) => {
    setSection(id);
    writePref(SECTION_KEY, id);
  };

  const chooseAccent = (value: string | null) => {
    setAccent(value);
    if (value) writePref(ACCENT_KEY, value);
    else {
      try {
        window.localStorage.removeItem(ACCENT_KEY);
      } catch {
        // The page's colours follow anyway.
      }
    }
    applyStoredAccent();
  };

  const OfflineNote = () => (offline ? <p className="settings-offline">{t("settings.offline")}</p> : null);

  const content: Record<SectionId, () => React.ReactNode> = {
    appearance: () => (
      <>
        <Row title={t("settings.theme")} desc={t("settings.themeDesc")}>
          <div className="choices">
            {(["auto", "dark", "light"] as ThemeChoice[]).map((c) => (
              <button key={c} type="button" className="chip" aria-pressed={choice === c} onClick={() => setChoice(c)}>
                {t(`theme.${c}`)}
              </button>
            ))}
          </div>
        </Row>
        <Row title={t("settings.accent")} desc={t("settings.accentDesc")}>
          <div className="choices">
            <button type="button" className="swatch swatch--default" aria-pressed={accent === null} title={t("settings.accentDefault")} aria-label={t("settings.accentDefault")} onClick={() => chooseAccent(null)} />
            {ACCENTS.map((a) => (
              <button key={a} type="button" className="swatch" style={{ background: a }} aria-label={a} aria-pressed={accent?.toUpperCase() === a} onClick={() => chooseAccent(a)} />
            ))}
            <input type="color" aria-label={t("settings.accentCustom")} value={(accent ?? ACCENTS[0]).toLowerCase()} onChange={(e) => chooseAccent(e.target.value)} />
          </div>
        </Row>
        <Row title={t("settings.density")} desc={t("settings.densityDesc")}>
          <div className="choices">
            {(["compact", "comfortable", "large"] as const).map((d) => (
              <button
                key={d}
                type="button"
                className="chip"
                aria-pressed={density === d}
                onClick={() => {
                  setDensity(d);
                  writePref(DENSITY_KEY, d);
                  applyStoredDensity();
                }}
              >
                {t(`settings.density${d[0].toUpperCase()}${d.slice(1)}`)}
              </button>
            ))}
          </div>
        </Row>
        <Row title={t("settings.language")} desc={t("settings.languageDesc")}>
          <div className="choices">
            {LANGUAGES.map((l) => (
              <button key={l.code} type="button" className="chip" aria-pressed={lang === l.code} onClick={() => setLang(l.code)}>
                {l.name}
              </button>
            ))}
          </div>
        </Row>
        {typeof state?.autostart === "boolean" && (
          <SwitchRow title={t("settings.startAtLogin")} desc={t("settings.startAtLoginDesc")} on={state.autostart} disabled={stateOffline} onChange={(on) => void client.setAutostart(on).catch(() => {})} />
        )}
      </>
    ),
    engine: () => (
      <>
        <OfflineNote />
        {state?.tray_icon === "no-watcher" && <Row title={t("settings.trayNote")} desc={t("settings.trayNoteDesc")}>{null}</Row>}
        <WeatherRows config={config} change={change} client={client} />
        <Row title={t("settings.fps")} desc={t("settings.fpsDesc")}>
          <div className="choices">
            {FPS_CAPS.map((fps) => (
              <button key={fps} type="button" className="chip" disabled={offline} aria-pressed={(config?.fps_cap ?? 30) === fps} onClick={() => change({ fps_cap: fps })}>
                {`${fps} fps`}
                {fps === 30 && <small> · {t("settings.recommended")}</small>}
              </button>
            ))}
          </div>
        </Row>
        <BatteryRow value={typeof config?.pause_on_battery_pct === "number" ? config.pause_on_battery_pct : 40} disabled={offline} send={(v) => change({ pause_on_battery_pct: v })} />
        {(
          [
            ["pause_on_fullscreen", "settings.fullscreen", "settings.fullscreenDesc"],
            ["pause_on_lock", "settings.lock", "settings.lockDesc"],
            ["pause_on_busy", "settings.busyPause", "settings.busyPauseDesc"],
            ["low_quality_on_battery", "settings.batteryQuality", "settings.batteryQualityDesc"],
          ] as const
        ).map(([field, title, desc]) => (
          <SwitchRow key={field} title={t(title)} desc={t(desc)} disabled={offline} on={config?.[field] !== false} onChange={(on) => change({ [field]: on })} />
        ))}
        {onOpenScreens && (
          <Row title={t("settings.lockScreenTitle")} desc={t("settings.lockScreenDesc")}>
            <button type="button" className="btn btn--sm" onClick={onOpenScreens}>
              {t("settings.openScreens")}
            </button>
          </Row>
        )}
        <MeetingModeCard client={client} state={snapshot.state} config={config ?? null} updateConfig={change} />
        <Row title={t("settings.speed")} desc={t("settings.speedDesc")}>
          <div className="choices">
            {SPEEDS.map((rate) => (
              <button key={rate} type="button" className="chip" disabled={offline} aria-pressed={(state?.speed ?? 1) === rate} onClick={() => void client.setSpeed(rate).catch(() => {})}>
                {`${rate}×`}
              </button>
            ))}
          </div>
        </Row>
        <Row title={t("settings.idle")} desc={t("settings.idleDesc", { n: typeof config?.idle_minutes === "number" ? config.idle_minutes : 30 })}>
          <div className="choices">
            {idleChoices(config?.idle_minutes).map((n) => (
              <button key={n} type="button" className="chip" disabled={offline} aria-pressed={(config?.idle_minutes ?? 30) === n} onClick={() => change({ idle_minutes: n })}>
                {t("settings.minutes", { n })}
              </button>
            ))}
          </div>
        </Row>
        {typeof state?.static_wallpaper === "boolean" && (
          <SwitchRow title={t("settings.staticWallpaper")} desc={t("settings.staticWallpaperDesc")} on={state.static_wallpaper} disabled={offline} onChange={(on) => void client.setStaticWallpaper(on).catch(() => {})} />
        )}
        <Row title={t("settings.consumption", { cpu: cpuNow, ram })} desc={t("settings.consumptionSub")}>
          <span>{`${cpuNow} · ${ram} · ${engineLabel ?? "—"}`}</span>
        </Row>
      </>
    ),
    hotkeys: () => (
      <>
        <OfflineNote />
        <HotkeysSection state={state} config={config} change={change} refresh={refresh} />
      </>
    ),
    pomodoro: () => (
      <>
        <p className="settings-row__desc">{t("settings.pomodoroSub")}</p>
        <Row title={t("settings.studioMovedTitle")} desc={t("settings.studioMovedDesc")}>
          <button type="button" className="btn btn--sm" onClick={onOpenStudio}>
            {t("settings.openStudio")}
          </button>
        </Row>
      </>
    ),
    sound: () => (
      <>
        {stateOffline && <p className="settings-offline">{t("settings.offline")}</p>}
        <SwitchRow title={t("settings.audioBg")} desc={t("settings.audioBgDesc")} disabled={stateOffline} on={snapshot.audio} onChange={(on) => void client.setAudio(on).catch(() => {})} />
        <SwitchRow
          title={t("settings.softLoop")}
          desc={t("settings.softLoopDesc")}
          on={softLoop}
          onChange={(on) => {
            setSoftLoop(on);
            writePref(SOFT_LOOP_KEY, on ? "1" : "0");
          }}
        />
      </>
    ),
    privacy: () => (
      <SwitchRow
        title={t("settings.crashReports")}
        desc={t("settings.crashReportsDesc")}
        on={crashReports}
        onChange={(on) => {
          setCrashReports(on);
          writePref(OPT_IN_KEY, on ? "1" : "0");
        }}
      />
    ),
    account: () => <AccountSection account={account} onLinked={onAccountChanged} />,
    monitors: () =>
      screens.length === 0 ? (
        <p className="settings-offline">{t("settings.noMonitors")}</p>
      ) : (
        <div className="monitor-cards">
          {screens.map((s, i) => (
            <div key={s.id ?? i} className="settings-card">
              <h3 className="settings-card__title">{s.name ?? s.id ?? ""}</h3>
              <p className="settings-card__line">
                {`${s.width_px ?? 0} × ${s.height_px ?? 0}${(s.scale ?? 1) >= 2 ? denseScreenTag() : ""}`}
                {typeof s.refresh_hz === "number" && <span className="chip">{`${s.refresh_hz} Hz`}</span>}
              </p>
              <p className="settings-card__line">{`${t("settings.scale")}: ${s.scale ?? 1}×`}</p>
              <p className="settings-card__line">{`${t("settings.wallpaper")}: ${snapshot.current?.path.split("/").pop() ?? "—"}`}</p>
            </div>
          ))}
        </div>
      ),
  };

  const sectionLabel = SECTIONS.find(([id]) => id === section)![2];
  return (
    <div className="view view--settings settings">
      <header className="settings__head">
        <p className="settings__over">{`${t("settings.over", { v: "0.2.0" })} · ${BUILD_ID}`}</p>
        <h1>{t("settings.title")}</h1>
        <p>{t("settings.subtitle")}</p>
        <span className={`pill${connected && config ? " pill--on" : ""}`}>{connected && config ? t("settings.daemonOnline") : t("settings.daemonOffline")}</span>
        {engineLabel && <small>{engineLabel}</small>}
      </header>
      {updater && <UpdatesCard updater={updater} />}
      <div className="settings__body">
        <aside className="settings__side">
          <nav aria-label={t("settings.sections")}>
            {SECTIONS.map(([id, icon, label]) => (
              <button key={id} type="button" className="settings__section" aria-pressed={section === id} onClick={() => pick(id)}>
                <Icon name={icon} />
                {t(label)}
                {id === "monitors" && screens.length > 0 && <small>{` ${t("settings.displays")} ${screens.length}`}</small>}
              </button>
            ))}
          </nav>
          <div className="perf">
            <h3>{t("settings.performance")}</h3>
            <p className="perf__now">{cpuNow}</p>
            <p>{`${t("settings.peak")} ${cpu.length ? one(Math.max(...cpu)) : "—"}`}</p>
            <svg className="sparkline" viewBox="0 0 160 34" preserveAspectRatio="none" aria-hidden="true">
              {cpu.length >= 2 && <polyline points={sparklinePoints(cpu)} fill="none" stroke="currentColor" strokeWidth="2" />}
            </svg>
            <p>{`${t("settings.ram")} ${ram}`}</p>
            <p>{`${t("settings.engine")} ${engineLabel ?? "—"}`}</p>
            <p className="settings-row__desc">{t("settings.perfNote")}</p>
          </div>
        </aside>
        <section className="settings__section-body" aria-label={t(sectionLabel)}>
          <h2>{t(sectionLabel)}</h2>
          {content[section]()}
        </section>
      </div>
      <footer className="settings__foot">
        <button type="button" className="btn" disabled={!config} onClick={() => void client.setConfig({ ...ENGINE_DEFAULTS, hotkeys: { ...(ENGINE_DEFAULTS.hotkeys as object) } }).catch(() => {})}>
          {t("settings.reset")}
        </button>
        <span className="settings-row__desc">{t("settings.autoSaved")}</span>
      </footer>
    </div>
  );
}

function BatteryRow({ value, disabled, send }: { value: number; disabled: boolean; send(v: number): void }) {
  const { t } = useI18n();
  return (
    <Row title={t("settings.battery")} desc={t("settings.batteryDesc", { pct: value })}>
      <div className="stepper">
        <button type="button" className="btn btn--sm" disabled={disabled} aria-label={t("settings.less")} onClick={() => send(batteryStep(value, -5))}>
          −
        </button>
        <input
          type="number"
          min={0}
          max={100}
          disabled={disabled}
          aria-label={t("settings.battery")}
          value={value}
          onChange={(e) => {
            const n = Number(e.target.value);
            if (e.target.value !== "" && Number.isFinite(n)) send(batteryStep(Math.round(n), 0));
          }}
        />
        <span>%</span>
        <button type="button" className="btn btn--sm" disabled={disabled} aria-label={t("settings.more")} onClick={() => send(batteryStep(value, 5))}>
          +
        </button>
      </div>
    </Row>
  );
}

function WeatherRows({ config, change, client }: { config: EngineConfig | undefined; change(f: Record<string, unknown>): void; client: DaemonClient }) {
  const { t } = useI18n();
  const location = asLocation(config?.weather_location);
  const stored = cityChoice(location);
  const [custom, setCustom] = useState(stored === "custom");
  const [lat, setLat] = useState(location ? String(location.latitude) : "");
  const [lon, setLon] = useState(location ? String(location.longitude_east) : "");
  const [condition, setCondition] = useState<string | null>(null);
  const enabled = config?.weather_enabled === true;

  useEffect(() => {
    if (stored === "custom") {
      setCustom(true);
      setLat(String(location!.latitude));
      setLon(String(location!.longitude_east));
    }
    // Only a changed stored location reopens the inputs.
  }, [location?.latitude, location?.longitude_east]);

  useEffect(() => {
    if (!enabled) {
      setCondition(null);
      return;
    }
    let live = true;
    client.playlistsList().then(
      (answer) => {
        const c = (answer as { weather?: { condition?: unknown } } | null)?.weather?.condition;
        if (live) setCondition(typeof c === "string" ? c : null);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [client, enabled, location?.latitude, location?.longitude_east]);

  const latN = Number(lat);
  const lonN = Number(lon);
  const coordsOk = lat !== "" && lon !== "" && Number.isFinite(latN) && Number.isFinite(lonN) && Math.abs(latN) <= 90 && Math.abs(lonN) <= 180;
  const conditionKey = { rain: "playlists.condRain", snow: "playlists.condSnow", clear: "playlists.condClear", clouds: "playlists.condClouds" }[condition ?? ""];
  return (
    <>
      <SwitchRow title={t("settings.weatherTitle")} desc={t("settings.weatherDesc")} disabled={!config} on={enabled} onChange={(on) => change({ weather_enabled: on })} />
      {enabled && (
        <Row title={t("settings.weatherLocationTitle")} desc={t("settings.weatherLocationDesc")}>
          <select
            aria-label={t("settings.weatherLocationTitle")}
            value={custom ? "custom" : stored}
            onChange={(e) => {
              const id = e.target.value;
              if (id === "custom") return setCustom(true);
              setCustom(false);
              if (id === "") return change({ weather_location: null });
              const city = WEATHER_CITIES.find(([cid]) => cid === id)!;
              change({ weather_enabled: true, weather_location: { latitude: city[2], longitude_east: city[3] } });
            }}
          >
            <option value="">{t("settings.weatherCityPlaceholder")}</option>
            {WEATHER_CITIES.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
            <option value="custom">{t("settings.weatherCustomCity")}</option>
          </select>
          {custom && (
            <div className="weather-custom">
              <input type="number" step={0.0001} min={-90} max={90} aria-label={t("settings.weatherLatitude")} value={lat} onChange={(e) => setLat(e.target.value)} />
              <input type="number" step={0.0001} min={-180} max={180} aria-label={t("settings.weatherLongitude")} value={lon} onChange={(e) => setLon(e.target.value)} />
              <button type="button" className="btn btn--sm" disabled={!coordsOk} onClick={() => change({ weather_enabled: true, weather_location: { latitude: latN, longitude_east: lonN } })}>
                {t("settings.weatherApplyCoords")}
              </button>
            </div>
          )}
          <p className="settings-row__desc">
            {!location ? t("settings.weatherStatusNeedsLocation") : conditionKey ? t("settings.weatherStatusCurrent", { condition: t(conditionKey) }) : t("settings.weatherStatusWaiting")}
          </p>
        </Row>
      )}
    </>
  );
}
