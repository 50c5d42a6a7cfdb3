import type { EngineConfig } from "../../engine/types";

// The settings' constant tables: the engine defaults the UI assumes (sent whole by "reset"), the
// hotkey actions, the choice lists and the weather cities.

export const HOTKEY_ACTIONS = [
  { id: "pause", binding: "ctrl+alt+cmd+p", label: "settings.hotkeysPause" },
  { id: "next", binding: "ctrl+alt+cmd+right", label: "settings.hotkeysNext" },
  { id: "previous", binding: "ctrl+alt+cmd+left", label: "settings.hotkeysPrevious" },
  { id: "pomodoro", binding: "ctrl+alt+cmd+f", label: "settings.hotkeysPomodoro" },
  { id: "study", binding: "ctrl+alt+cmd+s", label: "settings.hotkeysStudy" },
] as const;

export type HotkeyAction = (typeof HOTKEY_ACTIONS)[number]["id"];

export const DEFAULT_HOTKEYS: Record<HotkeyAction, string> = Object.fromEntries(
  HOTKEY_ACTIONS.map((a) => [a.id, a.binding]),
) as Record<HotkeyAction, string>;

/** The engine defaults, in the order "reset" sends them. */
export const ENGINE_DEFAULTS: EngineConfig = {
  fps_cap: 30,
  pause_on_battery_pct: 40,
  pause_on_fullscreen: true,
  pause_on_lock: true,
  pause_on_busy: true,
  low_quality_on_battery: true,
  idle_minutes: 30,
  hotkeys: { ...DEFAULT_HOTKEYS },
  overlay_style_pomodoro: "ring",
  ring_color: "teal",
  pomodoro_focus_min: 25,
  pomodoro_break_min: 5,
  pomodoro_long_break_min: 15,
  pomodoro_long_every: 4,
  study_focus_min: 50,
  study_break_min: 10,
  weather_enabled: false,
  weather_location: null,
  screen_share_enabled: false,
  screen_share_wallpaper: null,
};

export const FPS_CAPS = [24, 30, 60];
export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2];
export const ACCENTS = ["#E11D48", "#F59E0B", "#10B981", "#38BDF8", "#6366F1", "#EC4899"];

/** The idle choices, with the current value added when it is none of them. */
export function idleChoices(current: unknown): number[] {
  const base = [5, 10, 15, 30, 60];
  if (typeof current === "number" && !base.includes(current)) base.push(current);
  return base.sort((a, b) => a - b);
}

/** The battery threshold one step away, kept within 0..100. */
export function batteryStep(value: number, delta: number): number {
  return Math.min(100, Math.max(0, value + delta));
}

export const WEATHER_CITIES = [
  ["cdmx", "Ciudad de México", 19.4326, -99.1332],
  ["madrid", "Madrid", 40.4168, -3.7038],
  ["barcelona", "Barcelona", 41.3874, 2.1686],
  ["bogota", "Bogotá", 4.711, -74.0721],
  ["lima", "Lima", -12.0464, -77.0428],
  ["santiago", "Santiago", -33.4489, -70.6693],
  ["buenos-aires", "Buenos Aires", -34.6037, -58.3816],
  ["sao-paulo", "São Paulo", -23.5505, -46.6333],
  ["san-francisco", "San Francisco", 37.7749, -122.4194],
  ["los-angeles", "Los Angeles", 34.0522, -118.2437],
  ["chicago", "Chicago", 41.8781, -87.6298],
  ["new-york", "New York", 40.7128, -74.006],
  ["london", "London", 51.5072, -0.1276],
  ["paris", "Paris", 48.8566, 2.3522],
  ["berlin", "Berlin", 52.52, 13.405],
  ["tokyo", "Tokyo", 35.6762, 139.6503],
] as const;

export interface WeatherLocation {
  latitude: number;
  longitude_east: number;
}

export function asLocation(value: unknown): WeatherLocation | null {
  if (typeof value !== "object" || value === null) return null;
  const { latitude, longitude_east } = value as Record<string, unknown>;
  return typeof latitude === "number" && typeof longitude_east === "number" ? { latitude, longitude_east } : null;
}

/** The list entry a stored location shows: a city id, "custom", or "" for none. */
export function cityChoice(location: WeatherLocation | null): string {
  if (!location) return "";
  const city = WEATHER_CITIES.find(
    ([, , lat, lon]) => Math.abs(lat - location.latitude) < 0.01 && Math.abs(lon - location.longitude_east) < 0.01,
  );
  return city ? city[0] : "custom";
}

export const SECTIONS = [
  ["appearance", "sparkle", "settings.appearance"],
  ["engine", "sliders", "settings.secEngine"],
  ["hotkeys", "settings", "settings.hotkeys"],
  ["pomodoro", "play-circle", "settings.secPomodoro"],
  ["sound", "volume-on", "settings.secSound"],
  ["privacy", "shield", "settings.secPrivacy"],
  ["account", "cloud", "settings.secAccount"],
  ["monitors", "monitor", "settings.secMonitors"],
] as const;

export type SectionId = (typeof SECTIONS)[number][0];

/** The performance sparkline's points in a 160 x 34 box; none below two values. */
export function sparklinePoints(values: number[]): string {
  if (values.length < 2) return "";
  const scale = Math.max(1, ...values);
  return values
    .map((v, i) => `${((i * 160) / (values.length - 1)).toFixed(1)},${(34 - (v / scale) * 30 - 2).toFixed(1)}`)
    .join(" ");
}
