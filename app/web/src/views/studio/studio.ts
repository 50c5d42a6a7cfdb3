import type { SystemScreen } from "../../engine/hooks";
import type { TimerState } from "../../engine/types";
export { formatClock } from "../detail/DetailView";

// The focus studio's tables and clock arithmetic. The timer runs in the engine; these only turn
// its snapshot into what the view shows.

export const RING_COLORS = [
  ["teal", "rgba(41, 181, 168, 0.95)", "settings.ringTeal"],
  ["white", "rgba(255, 255, 255, 0.9)", "settings.ringWhite"],
  ["graphite", "rgba(23, 23, 28, 0.85)", "settings.ringGraphite"],
] as const;

export const SWATCHES = [
  ["Sky", "#38bdf8"],
  ["Violet", "#8b5cf6"],
  ["Coral", "#fb7185"],
  ["Crimson", "#ef4444"],
  ["Amber", "#f59e0b"],
  ["Lime", "#a3e635"],
  ["Emerald", "#34d399"],
] as const;

export const PICKER_START = "#29b5a8";

export interface DurationRange {
  field: string;
  label: string;
  min: number;
  max: number;
  unit: "minutes" | "cycles";
  fallback: number;
}

export const POMODORO_FIELDS: DurationRange[] = [
  { field: "pomodoro_focus_min", label: "settings.durPomodoroFocus", min: 1, max: 120, unit: "minutes", fallback: 25 },
  { field: "pomodoro_break_min", label: "settings.durPomodoroBreak", min: 1, max: 120, unit: "minutes", fallback: 5 },
  { field: "pomodoro_long_break_min", label: "settings.durPomodoroLongBreak", min: 1, max: 120, unit: "minutes", fallback: 15 },
  { field: "pomodoro_long_every", label: "settings.durLongEvery", min: 1, max: 12, unit: "cycles", fallback: 4 },
];
export const STUDY_FIELDS: DurationRange[] = [
  { field: "study_focus_min", label: "settings.durStudyFocus", min: 1, max: 120, unit: "minutes", fallback: 50 },
  { field: "study_break_min", label: "settings.durStudyBreak", min: 1, max: 120, unit: "minutes", fallback: 10 },
];

export const PHASE_LABELS: Record<string, string> = {
  focus: "studio.phaseFocus",
  short_break: "studio.phaseShortBreak",
  long_break: "studio.phaseLongBreak",
};
export const MODE_LABELS: Record<string, string> = { discreet: "studio.modeDiscreet", study: "studio.modeStudy" };

export const RING_RADIUS = 86;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

type Config = Record<string, unknown> | undefined;

export function setting(config: Config, field: string, fallback: number): number {
  const value = config?.[field];
  return typeof value === "number" ? value : fallback;
}

export function ringColorCss(value: unknown): string {
  if (typeof value === "object" && value !== null && typeof (value as { custom?: unknown }).custom === "string")
    return (value as { custom: string }).custom;
  const named = RING_COLORS.find(([name]) => name === (value ?? "teal"));
  return (named ?? RING_COLORS[0])[1];
}

export const OVERLAY_STYLES = ["ring", "counter", "studio"] as const;
export type OverlayStyle = (typeof OVERLAY_STYLES)[number];

export function overlayStyle(config: Config): OverlayStyle {
  return OVERLAY_STYLES.find((s) => s === config?.overlay_style_pomodoro) ?? "ring";
}

/** The custom ring colour in force, or null for a named one. */
export function customRingColor(config: Config): string | null {
  const ring = config?.ring_color;
  return typeof ring === "object" && ring !== null ? String((ring as { custom?: unknown }).custom ?? "") : null;
}

/** True when the colour in force is a custom one that no preset swatch holds. */
export function isOwnRingColor(config: Config): boolean {
  const custom = customRingColor(config)?.toLowerCase();
  return !!custom && !SWATCHES.some(([, hex]) => hex === custom);
}

/** Where the overlay shows: "all" or a screen id; without a setting, every screen for the ring and
 *  the first screen for the other styles. */
export function overlayTarget(config: Config, screens: readonly SystemScreen[]): string {
  if (typeof config?.overlay_screen === "string") return config.overlay_screen;
  return overlayStyle(config) === "ring" ? "all" : (screens[0]?.id ?? "all");
}

/** A screen's label in the studio: its name, else "Screen n" by its position. */
export function screenLabel(screens: readonly SystemScreen[], index: number, numbered: (n: number) => string): string {
  return screens[index]?.name || numbered(index + 1);
}

/** The overlay target's label: null for every screen, the screen's label, or the bare id of a
 *  screen that is not connected. */
export function targetLabel(target: string, screens: readonly SystemScreen[], numbered: (n: number) => string): string | null {
  if (target === "all") return null;
  const index = screens.findIndex((s) => s.id === target);
  return index < 0 ? target : screenLabel(screens, index, numbered);
}

export function minutesClock(minutes: number): string {
  return `${String(Math.max(0, Math.round(minutes))).padStart(2, "0")}:00`;
}

/** How far the engine's remaining time runs ahead of its end time, when that is small and real. */
export function clockBias(timer: TimerState | null | undefined, now: number): number {
  if (!timer || timer.paused || timer.ends_at_unix == null || timer.remaining_secs == null) return 0;
  const d = timer.remaining_secs - (timer.ends_at_unix - now);
  return d > 0 && d < 1.5 ? d : 0;
}

export function remainingSeconds(timer: TimerState | null | undefined, now: number, bias: number): number {
  if (!timer) return 0;
  if (timer.paused || timer.ends_at_unix == null) return timer.remaining_secs ?? 0;
  return Math.max(0, timer.ends_at_unix + bias - now);
}

export function phaseSeconds(timer: TimerState | null | undefined, config: Config): number {
  const m = (field: string, fallback: number) => setting(config, field, fallback) * 60;
  if (!timer) return m("pomodoro_focus_min", 25);
  if (timer.mode === "study") return timer.phase === "focus" ? m("study_focus_min", 50) : m("study_break_min", 10);
  if (timer.phase === "focus") return m("pomodoro_focus_min", 25);
  return timer.phase === "long_break" ? m("pomodoro_long_break_min", 15) : m("pomodoro_break_min", 5);
}

/** The drawn share of the ring. */
export function ringShare(timer: TimerState | null | undefined, remaining: number, phase: number): number {
  if (!timer) return 0.68;
  if (phase === 0) return 0;
  return Math.min(1, Math.max(0.02, remaining / phase));
}

/** The cycle dots of discreet mode: how many, and how many are done. */
export function cycleDots(timer: TimerState | null | undefined, config: Config): { total: number; done: number } | null {
  if (!timer || timer.mode !== "discreet") return null;
  const total = Math.min(12, Math.max(1, setting(config, "pomodoro_long_every", 4)));
  return { total, done: Math.min(total, timer.focus_completed) };
}

/** A typed duration as committed: rounded and clamped, or none when it is no number or unchanged. */
export function commitDuration(text: string, range: DurationRange, value: number): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  const next = Math.min(range.max, Math.max(range.min, Math.round(n)));
  return next === value ? null : next;
}
