import { useState } from "react";
import { MediaThumb } from "../../components/MediaThumb";
import type { WallpaperItem } from "../../engine/types";
import { useI18n } from "../../i18n/i18n";
import { MODE_LABELS, minutesClock, setting } from "./studio";

type Style = "ring" | "counter" | "studio";
type Config = Record<string, unknown> | undefined;

/** One overlay style drawn at a size: the preview's figure and the style cards' thumbnails. */
export function OverlayDrawing({ style, color, mode, config, sample }: { style: Style; color: string; mode: "discreet" | "study"; config: Config; sample?: string }) {
  const { t } = useI18n();
  const focus = setting(config, mode === "study" ? "study_focus_min" : "pomodoro_focus_min", mode === "study" ? 50 : 25);
  const clock = sample ?? minutesClock(focus);
  if (style === "ring")
    return (
      <svg className="overlay-drawing" viewBox="0 0 160 90" aria-hidden="true">
        <rect x="4" y="4" width="152" height="82" rx="10" fill="none" stroke={color} strokeWidth="3" strokeDasharray="290.16 468" />
      </svg>
    );
  if (style === "studio") {
    const dots = Math.min(8, Math.max(1, setting(config, "pomodoro_long_every", 4)));
    const circumference = 2 * Math.PI * 37;
    return (
      <div className="overlay-drawing overlay-drawing--studio">
        <svg viewBox="0 0 92 92" aria-hidden="true">
          <circle cx="46" cy="46" r="37" fill="none" stroke="rgb(255 255 255 / 20%)" strokeWidth="5" />
          <circle cx="46" cy="46" r="37" fill="none" stroke={color} strokeWidth="5" strokeDasharray={`${(0.72 * circumference).toFixed(2)} ${circumference.toFixed(2)}`} transform="rotate(-90 46 46)" />
        </svg>
        <span>{t(MODE_LABELS[mode])}</span>
        <strong>{clock}</strong>
        <span>{t("studio.phaseFocus")}</span>
        {mode === "discreet" && (
          <span className="timer-dots">
            {Array.from({ length: dots }, (_, i) => (
              <i key={i} className={i === 0 ? "timer-dot timer-dot--done" : "timer-dot"} />
            ))}
          </span>
        )}
      </div>
    );
  }
  const durations =
    mode === "study"
      ? `${setting(config, "study_focus_min", 50)} / ${setting(config, "study_break_min", 10)}`
      : `${setting(config, "pomodoro_focus_min", 25)} / ${setting(config, "pomodoro_break_min", 5)} / ${setting(config, "pomodoro_long_break_min", 15)} · ${setting(config, "pomodoro_long_every", 4)}`;
  return (
    <div className="overlay-drawing overlay-drawing--counter">
      <strong>{clock}</strong>
      <span>{durations}</span>
    </div>
  );
}

/** The overlay as it would look over the current wallpaper, in either mode (not sent anywhere). */
export function StudioPreview({ config, style, color, screenName, current }: { config: Config; style: Style; color: string; screenName: string; current: WallpaperItem | null }) {
  const { t } = useI18n();
  const [mode, setMode] = useState<"discreet" | "study">("discreet");
  const styleName = t(`settings.pomodoroOverlay${style[0].toUpperCase()}${style.slice(1)}`);
  return (
    <div className="studio-preview">
      <div className="choices" role="group" aria-label={t("settings.previewModeGroup")}>
        {(["discreet", "study"] as const).map((m) => (
          <button key={m} type="button" className="chip" aria-pressed={mode === m} onClick={() => setMode(m)}>
            {t(MODE_LABELS[m])}
          </button>
        ))}
        <span className="settings-row__desc">{mode === "study" ? t("settings.previewBackdropDim") : t("settings.previewBackdropClear")}</span>
      </div>
      <figure className={`studio-preview__figure${mode === "study" ? " studio-preview__figure--dim" : ""}`} aria-label={`${t("settings.previewLabel")}: ${styleName}`}>
        {current && <MediaThumb item={current} />}
        <span className="studio-preview__tag">{screenName}</span>
        <OverlayDrawing style={style} color={color} mode={mode} config={config} />
      </figure>
    </div>
  );
}
