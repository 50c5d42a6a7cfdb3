// The JSON forms of the engine's records as the web UI reads them.

export type MediaKind = "Video" | "Image";

export interface WallpaperItem {
  path: string;
  kind: MediaKind;
}

export type PauseReason = "LowBattery" | "LowPowerMode" | "FullscreenApp" | "ScreenLocked" | "Idle" | "Busy" | "User";

export type Playback = "Active" | { Paused: { reasons: PauseReason[] } };

export type DownloadStatus = "pending" | "downloading" | "done" | "failed" | "cancelled";

export interface DownloadEntry {
  id: string;
  url: string;
  label: string | null;
  kind: MediaKind;
  status: DownloadStatus;
  downloaded_bytes: number;
  total_bytes: number | null;
  attempts: number;
  error: string | null;
  screens: string[];
  apply: boolean;
  path: string;
}

/** The six fields of a focus timer the web UI keeps. */
export interface TimerState {
  mode: "discreet" | "study";
  phase: "focus" | "short_break" | "long_break";
  focus_completed: number;
  paused: boolean;
  ends_at_unix: number | null;
  remaining_secs: number | null;
}

export type EngineConfig = Record<string, unknown> & {
  screen_share_enabled?: boolean;
  screen_share_wallpaper?: WallpaperItem | null;
};

/** The `get_state` result; only the fields the web UI reads are named. */
export interface EngineState {
  playback?: Playback;
  current?: WallpaperItem | null;
  per_screen?: Record<string, WallpaperItem>;
  screens?: string[];
  config?: EngineConfig;
  speed?: number;
  shuffle?: boolean;
  audio?: boolean;
  downloads?: DownloadEntry[];
  timer?: TimerState | Record<string, unknown> | null;
  scenes?: unknown[];
  screen_share_active?: boolean;
  [field: string]: unknown;
}

export type ClientStatus = "disconnected" | "connecting" | "connected" | "stopped";

export interface Snapshot {
  status: ClientStatus;
  state: EngineState | null;
  current: WallpaperItem | null;
  paused: boolean;
  pauseReasons: PauseReason[];
  speed: number;
  shuffle: boolean;
  audio: boolean;
}

/** The `params` of an event line: one key, the event's name, with its payload. */
export type EventParams = Record<string, unknown>;
