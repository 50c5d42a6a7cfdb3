import { useCallback, useEffect, useLayoutEffect, useState } from "react";
import { MediaThumb } from "../../components/MediaThumb";
import type { DaemonClient } from "../../engine/client";
import { useDaemon, useSystemInfo } from "../../engine/hooks";
import type { SystemScreen } from "../../engine/hooks";
import type { EngineConfig, TimerState, WallpaperItem } from "../../engine/types";
import { useI18n } from "../../i18n/i18n";

import { OverlayDrawing, StudioPreview } from "./StudioPreview";
import { Switch } from "../../components/Switch";
import { Row } from "../settings/Row";
import {
  MODE_LABELS,
  OVERLAY_STYLES,
  PHASE_LABELS,
  PICKER_START,
  POMODORO_FIELDS,
  RING_CIRCUMFERENCE,
  RING_COLORS,
  RING_RADIUS,
  STUDY_FIELDS,
  SWATCHES,
  clockBias,
  commitDuration,
  customRingColor,
  cycleDots,
  formatClock,
  isOwnRingColor,
  minutesClock,
  overlayStyle,
  overlayTarget,
  phaseSeconds,
  remainingSeconds,
  ringColorCss,
  ringShare,
  screenLabel,
  setting,
  targetLabel,
  type DurationRange,
} from "./studio";
import "../../theme/settings.css";

const nowSeconds = () => Date.now() / 1000;

function asTimer(value: unknown): TimerState | null {
  return typeof value === "object" && value !== null && "mode" in value ? (value as TimerState) : null;
}

/** The focus timer's control room: the running timer over the wallpaper, and its settings. */
export function StudioView({ client }: { client: DaemonClient }) {
  const { t } = useI18n();
  const snapshot = useDaemon(client);
  const screens = useSystemInfo(client).info?.screens ?? [];
  const numbered = (n: number) => t("settings.targetDisplay", { n });
  const connected = snapshot.status === "connected";
  const config = connected ? snapshot.state?.config : undefined;
  const timer = asTimer(snapshot.state?.timer);
  const [clock, setClock] = useState(() => ({ now: nowSeconds(), bias: clockBias(timer, nowSeconds()) }));
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState<"saved" | "error" | null>(null);

  const running = timer !== null && !timer.paused;
  useLayoutEffect(() => {
    const now = nowSeconds();
    setClock({ now, bias: clockBias(timer, now) });
    // The clock restarts only when what it is computed from changes.
  }, [running, timer?.ends_at_unix, timer?.remaining_secs, timer?.phase, timer?.mode]);

  useEffect(() => {
    if (!running) return;
    const tick = setInterval(() => setClock((c) => ({ ...c, now: nowSeconds() })), 250);
    return () => clearInterval(tick);
  }, [running]);

  const guard = useCallback(async (work: () => Promise<unknown>, savesSetting = false) => {
    if (busy) return;
    setBusy(true);
    setFeedback(null);
    try {
      await work();
      if (savesSetting) setFeedback("saved");
    } catch {
      setFeedback("error");
    } finally {
      setBusy(false);
    }
  }, [busy]);

  const change = (fields: Record<string, unknown>) => {
    if (!config) return;
    void guard(() => client.setConfig({ ...config, ...fields } as EngineConfig), true);
  };
  const start = (mode: "discreet" | "study") => {
    setClock({ now: nowSeconds(), bias: 0 });
    void guard(() => client.timerStart(mode));
  };

  const remaining = remainingSeconds(timer, clock.now, clock.bias);
  const phase = phaseSeconds(timer, config);
  const share = ringShare(timer, remaining, phase);
  const dots = cycleDots(timer, config);
  const focusMin = setting(config, "pomodoro_focus_min", 25);
  const color = ringColorCss(config?.ring_color);

  return (
    <div className="view view--studio studio">
      <header className="settings__head">
        <p className="settings__over">{t("studio.over")}</p>
        <h1>{t("studio.title")}</h1>
        <p>{t("studio.subtitle")}</p>
      </header>
      <section
        className={`timer-card${timer ? " timer-card--active" : ""}${timer?.paused ? " timer-card--paused" : ""}`}
        style={{ "--ring-color": color } as React.CSSProperties}
        aria-label={t("studio.timerLabel")}
      >
        <div className="timer-card__bar">
          <span>{t("studio.timerLabel")}</span>
          <span className="timer-card__clock">{formatClock(timer ? remaining : focusMin * 60)}</span>
        </div>
        <div className="timer-card__stage">
          {snapshot.current && <MediaThumb item={snapshot.current} />}
          <svg className="timer-ring" viewBox="0 0 200 200" aria-hidden="true">
            <circle cx="100" cy="100" r={RING_RADIUS} fill="none" stroke="rgb(255 255 255 / 18%)" strokeWidth="8" />
            <circle
              className="timer-ring__arc"
              cx="100"
              cy="100"
              r={RING_RADIUS}
              fill="none"
              stroke={color}
              strokeWidth="8"
              strokeLinecap="round"
              strokeDasharray={`${(share * RING_CIRCUMFERENCE).toFixed(2)} ${RING_CIRCUMFERENCE.toFixed(2)}`}
              transform="rotate(-90 100 100)"
            />
          </svg>
          <div className="timer-card__center">
            {timer ? (
              <>
                <span>{t(MODE_LABELS[timer.mode] ?? "studio.modeDiscreet")}</span>
                <span>{t(PHASE_LABELS[timer.phase] ?? "studio.phaseFocus")}</span>
                <span className="timer-card__remaining" role="timer">
                  {formatClock(remaining)}
                </span>
                {dots && (
                  <span className="timer-dots" aria-hidden="true">
                    {Array.from({ length: dots.total }, (_, i) => (
                      <i key={i} className={i < dots.done ? "timer-dot timer-dot--done" : "timer-dot"} />
                    ))}
                  </span>
                )}
              </>
            ) : (
              <>
                <span>{t("studio.modeDiscreet")}</span>
                <span className="timer-card__remaining">{minutesClock(focusMin)}</span>
                <span>{t("studio.timerIdle")}</span>
              </>
            )}
          </div>
        </div>
      </section>
      <div className="studio__controls">
        {timer ? (
          <p className="studio__running">
            {`${t(MODE_LABELS[timer.mode] ?? "studio.modeDiscreet")} · ${t(PHASE_LABELS[timer.phase] ?? "studio.phaseFocus")} · ${t("studio.displayInfo", {
              name: targetLabel(overlayTarget(config, screens), screens, numbered) ?? t("settings.targetAll"),
            })}`}
          </p>
        ) : (
          <p>
            <strong>{t("studio.timerLabel")}</strong>{" "}
            {`${t("studio.modeDiscreet")} ${focusMin}/${setting(config, "pomodoro_break_min", 5)} ${t("settings.minutesShort")} · ${t("studio.modeStudy")} ${setting(config, "study_focus_min", 50)}/${setting(config, "study_break_min", 10)} ${t("settings.minutesShort")}`}
          </p>
        )}
        <div className="settings-card__actions">
          {timer ? (
            <>
              <button type="button" className="btn btn--primary" disabled={busy} onClick={() => void guard(client.timerPause)}>
                {timer.paused ? t("studio.resume") : t("studio.pause")}
              </button>
              <button type="button" className="btn" disabled={busy} onClick={() => void guard(client.timerSkip)}>
                {t("studio.skip")}
              </button>
              <button type="button" className="btn" disabled={busy} onClick={() => void guard(client.timerStop)}>
                {t("studio.stop")}
              </button>
            </>
          ) : (
            <>
              <button type="button" className="btn btn--primary" disabled={busy || !config} onClick={() => start("discreet")}>
                {t("studio.startPomodoro")}
              </button>
              <button type="button" className="btn" disabled={busy || !config} onClick={() => start("study")}>
                {t("studio.startStudy")}
              </button>
            </>
          )}
        </div>
        <p className={feedback === "error" ? "studio__feedback studio__feedback--error" : "studio__feedback"} role={feedback === "error" ? "alert" : undefined}>
          {busy ? t("studio.saving") : feedback === "error" ? t("studio.actionError") : feedback === "saved" ? t("studio.saved") : ""}
        </p>
      </div>
      <StudioSettings screens={screens} config={config} disabled={busy} change={change} current={snapshot.current} />
    </div>
  );
}

function StudioSettings({
  screens,
  config,
  disabled,
  change,
  current,
}: {
  screens: readonly SystemScreen[];
  config: EngineConfig | undefined;
  disabled: boolean;
  change(fields: Record<string, unknown>): void;
  current: WallpaperItem | null;
}) {
  const { t } = useI18n();
  const numbered = (n: number) => t("settings.targetDisplay", { n });
  const off = disabled || !config;
  const style = overlayStyle(config);
  const ring = config?.ring_color ?? "teal";
  const custom = customRingColor(config);
  const target = overlayTarget(config, screens);
  const durations = (ranges: DurationRange[]) =>
    ranges.map((range) => (
      <DurationField key={range.field} range={range} value={setting(config, range.field, range.fallback)} disabled={off} onChange={(v) => change({ [range.field]: v })} />
    ));
  return (
    <section className="settings__section-body" aria-label={t("settings.secPomodoro")}>
      <h2>{t("settings.secPomodoro")}</h2>
      <p className="settings-row__desc">{t("settings.pomodoroSub")}</p>
      {!config && <p className="settings-offline">{t("settings.offline")}</p>}
      <h3 className="settings-row__title">{t("settings.appearance")}</h3>
      <StudioPreview
        config={config}
        style={style}
        color={ringColorCss(ring)}
        screenName={screens.length ? screenLabel(screens, Math.max(0, screens.findIndex((s) => s.id === target)), numbered) : "—"}
        current={current}
      />
      <Row title={t("settings.pomodoroOverlay")} desc={t("settings.pomodoroOverlayDesc")}>
        <div className="choices" role="radiogroup" aria-label={t("settings.pomodoroOverlay")}>
          {OVERLAY_STYLES.map((s) => {
            const key = `settings.pomodoroOverlay${s[0].toUpperCase()}${s.slice(1)}`;
            return (
              <button key={s} type="button" role="radio" aria-checked={style === s} className="style-card" disabled={off} onClick={() => change({ overlay_style_pomodoro: s })}>
                <span className="style-card__thumb">
                  <OverlayDrawing style={s} color={ringColorCss(ring)} mode="discreet" config={config} sample="25:00" />
                </span>
                <span className="style-card__name">
                  {t(key)}
                  {s === "ring" && <small>{` · ${t("settings.recommended")}`}</small>}
                </span>
                <span className="style-card__hint">{t(`${key}Hint`)}</span>
              </button>
            );
          })}
        </div>
      </Row>
      <Row title={t("settings.ringColor")} desc={t("settings.ringColorDesc")}>
        <div className="choices">
          {RING_COLORS.map(([name, css, label]) => (
            <button key={name} type="button" className="swatch" style={{ background: css }} aria-label={t(label)} title={t(label)} aria-pressed={ring === name} disabled={off} onClick={() => change({ ring_color: name })} />
          ))}
          {SWATCHES.map(([label, hex]) => (
            <button key={hex} type="button" className="swatch" style={{ background: hex }} aria-label={label} title={label} aria-pressed={custom?.toLowerCase() === hex} disabled={off} onClick={() => change({ ring_color: { custom: hex } })} />
          ))}
          <label className={`studio-custom-color${isOwnRingColor(config) ? " is-active" : ""}`}>
            <input type="color" aria-label={t("settings.ringCustom")} disabled={off} value={custom || PICKER_START} onChange={(e) => change({ ring_color: { custom: e.target.value } })} />
            <span>{(custom || PICKER_START).toUpperCase()}</span>
          </label>
        </div>
      </Row>
      <Row title={t("settings.targetLabel")} desc={t("settings.targetDesc")}>
        <div className="choices">
          <button type="button" className="chip" aria-pressed={target === "all"} disabled={off} onClick={() => change({ overlay_screen: "all" })}>
            {t("settings.targetAll")}
          </button>
          {screens.map((s, i) => (
            <button key={s.id ?? i} type="button" className="chip" aria-pressed={target === s.id} disabled={off} onClick={() => change({ overlay_screen: s.id })}>
              {screenLabel(screens, i, numbered)}
            </button>
          ))}
        </div>
      </Row>
      <Row title={t("settings.overlayOnLock")} desc={t("settings.overlayOnLockDesc")}>
        <Switch label={t("settings.overlayOnLock")} on={config?.overlay_on_lock !== false} disabled={off} onChange={(on) => change({ overlay_on_lock: on })} />
      </Row>
      <h3 className="settings-row__title">{t("settings.pomodoroDurations")}</h3>
      <p className="settings-row__desc">{t("settings.pomodoroDurationsDesc")}</p>
      {durations(POMODORO_FIELDS)}
      <h3 className="settings-row__title">{t("settings.studyDurations")}</h3>
      <p className="settings-row__desc">{t("settings.studyDurationsDesc")}</p>
      {durations(STUDY_FIELDS)}
    </section>
  );
}

export function DurationField({ range, value, disabled, onChange }: { range: DurationRange; value: number; disabled: boolean; onChange(v: number): void }) {
  const { t } = useI18n();
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const label = t(range.label);
  const commit = () => {
    const next = commitDuration(text, range, value);
    if (next === null) setText(String(value));
    else onChange(next);
  };
  return (
    <Row title={`${label} (${t(range.unit === "cycles" ? "settings.cyclesShort" : "settings.minutesShort")})`}>
      <div className="stepper">
        <button type="button" className="btn btn--sm" aria-label={`${t("settings.less")} — ${label}`} disabled={disabled || value <= range.min} onClick={() => onChange(value - 1)}>
          −
        </button>
        <input
          type="number"
          aria-label={label}
          disabled={disabled}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => e.key === "Enter" && commit()}
        />
        <button type="button" className="btn btn--sm" aria-label={`${t("settings.more")} — ${label}`} disabled={disabled || value >= range.max} onClick={() => onChange(value + 1)}>
          +
        </button>
      </div>
    </Row>
  );
}
