import { logUiError } from "../shell/log";
import type {
  ClientStatus,
  EngineConfig,
  EngineState,
  EventParams,
  MediaKind,
  Playback,
  Snapshot,
  TimerState,
  WallpaperItem,
} from "./types";
import type { Transport } from "./transport";

type Params = Record<string, unknown>;

interface Pending {
  resolve(result: unknown): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

export interface ClientOptions {
  backoff?: (attempt: number) => number;
  requestTimeoutMs?: number;
}

const DEFAULT_TIMEOUT_MS = 10_000;
const APPLY_TIMEOUT_MS = 30_000;
const MALFORMED_LOG_LIMIT = 10;
const MALFORMED_LOG_CHARS = 120;

export const defaultBackoff = (attempt: number) => Math.min(250 * 2 ** (attempt - 1), 10_000);

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A timer value of an event, cut to the six fields the web UI keeps. */
export function reduceTimer(timer: unknown): TimerState | null {
  if (!isObject(timer)) return null;
  return {
    mode: timer.mode as TimerState["mode"],
    phase: timer.phase as TimerState["phase"],
    focus_completed: Number(timer.focus_completed),
    paused: Boolean(timer.paused),
    ends_at_unix: typeof timer.ends_at_unix === "number" ? timer.ends_at_unix : null,
    remaining_secs: typeof timer.remaining_secs === "number" ? timer.remaining_secs : null,
  };
}

function makeSnapshot(status: ClientStatus, state: EngineState | null): Snapshot {
  const playback = state?.playback;
  const paused = playback !== undefined && playback !== "Active";
  return {
    status,
    state,
    current: state?.current ?? null,
    paused,
    pauseReasons: paused && isObject(playback) ? (playback.Paused?.reasons ?? []) : [],
    speed: state?.speed ?? 1,
    shuffle: state?.shuffle ?? false,
    audio: state?.audio ?? false,
  };
}

/**
 * The page's one engine connection: frames the control protocol over the transport, numbers and
 * times out requests, keeps a copy of the engine state up to date from replies and events, and
 * reconnects with back-off.
 */
export class DaemonClient {
  private readonly backoff: (attempt: number) => number;
  private readonly requestTimeoutMs: number;
  private readonly customRequestTimeoutMs: boolean;
  private stopped = true;
  private subscribed = false;
  private status: ClientStatus = "disconnected";
  private state: EngineState | null = null;
  private snapshot: Snapshot = makeSnapshot("disconnected", null);
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly eventCbs = new Set<(params: EventParams) => void>();
  private readonly appliedCbs = new Set<() => void>();
  private readonly listeners = new Set<() => void>();
  private buffer = "";
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private reconnectAttempt = 0;
  // A first get_state that fails would leave the page stateless until some event; it is asked
  // again on the back-off schedule while connected.
  private stateRetryTimer: ReturnType<typeof setTimeout> | null = null;
  private stateAttempt = 0;
  private malformedLogged = 0;

  constructor(
    private readonly transport: Transport,
    options: ClientOptions = {},
  ) {
    this.backoff = options.backoff ?? defaultBackoff;
    this.customRequestTimeoutMs = options.requestTimeoutMs !== undefined;
    this.requestTimeoutMs = options.requestTimeoutMs ?? DEFAULT_TIMEOUT_MS;
  }

  // --- connection ------------------------------------------------------------------------------

  connect = (): void => {
    this.stopped = false;
    this.cancelReconnect();
    if (!this.subscribed) {
      this.subscribed = true;
      this.transport.onData(this.handleChunk);
      this.transport.onClose(this.handleClose);
    }
    this.buffer = "";
    this.setStatus("connecting");
    this.transport.connect().then(this.onOpen, () => this.scheduleReconnect());
  };

  disconnect = (): void => this.halt("disconnected");

  engineStopped = (): void => this.halt("stopped");

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): Snapshot => this.snapshot;

  /** Resolves once connected (at once when connected now) and fails after the request time-out:
   *  work asked for while the engine starts or restarts runs when it serves again. The back-off
   *  may have put the next attempt past the time-out, so at the time-out a last attempt is made
   *  at once: an engine that serves by then is found. */
  whenConnected = (timeoutMs = this.requestTimeoutMs): Promise<void> => {
    if (this.status === "connected") return Promise.resolve();
    return new Promise((resolve, reject) => {
      let lastAttempt = false;
      const fail = () => {
        clearTimeout(timer);
        unsubscribe();
        reject(new Error(`ipc: not connected within ${timeoutMs}ms`));
      };
      const timer = setTimeout(() => {
        if (this.reconnectTimer === null && this.status !== "connecting") return fail();
        lastAttempt = true;
        if (this.reconnectTimer !== null) this.connect();
      }, timeoutMs);
      const unsubscribe = this.subscribe(() => {
        if (this.status === "connected") {
          clearTimeout(timer);
          unsubscribe();
          resolve();
        } else if (lastAttempt && this.status !== "connecting") fail();
      });
    });
  };

  onEvent = (callback: (params: EventParams) => void): (() => void) => {
    this.eventCbs.add(callback);
    return () => this.eventCbs.delete(callback);
  };

  /** Calls back after every `apply` of this page that the engine answered as applied. */
  onApplied = (callback: () => void): (() => void) => {
    this.appliedCbs.add(callback);
    return () => this.appliedCbs.delete(callback);
  };

  private onOpen = (): void => {
    if (this.stopped) {
      void this.transport.disconnect();
      return;
    }
    this.reconnectAttempt = 0;
    this.stateAttempt = 0;
    this.malformedLogged = 0;
    this.setStatus("connected");
    this.fetchState();
  };

  private fetchState(): void {
    this.stateRetryTimer = null;
    this.getState().catch(() => {
      if (this.stopped || this.status !== "connected" || this.state !== null) return;
      this.stateAttempt += 1;
      this.stateRetryTimer = setTimeout(() => this.fetchState(), this.backoff(this.stateAttempt));
    });
  }

  private handleClose = (): void => {
    if (this.stopped) return;
    this.buffer = "";
    this.failPending("ipc: connection closed");
    this.scheduleReconnect();
  };

  private scheduleReconnect(): void {
    if (this.stopped) return;
    this.cancelReconnect();
    this.setStatus("disconnected");
    this.reconnectAttempt += 1;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, this.backoff(this.reconnectAttempt));
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    if (this.stateRetryTimer !== null) clearTimeout(this.stateRetryTimer);
    this.stateRetryTimer = null;
  }

  private halt(status: ClientStatus): void {
    this.stopped = true;
    this.cancelReconnect();
    this.buffer = "";
    this.failPending("ipc: client disconnected");
    void this.transport.disconnect();
    this.setStatus(status);
  }

  private failPending(message: string): void {
    const entries = [...this.pending.values()];
    this.pending.clear();
    for (const entry of entries) {
      clearTimeout(entry.timer);
      entry.reject(new Error(message));
    }
  }

  // --- requests --------------------------------------------------------------------------------

  request = <T = unknown>(method: string, params?: Params, timeoutMs = this.requestTimeoutMs): Promise<T> => {
    const id = this.nextId++;
    const line = JSON.stringify(params === undefined ? { id, method } : { id, method, params });
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`ipc: ${method} request timed out after ${timeoutMs}ms`));
      }, timeoutMs);
      this.pending.set(id, { resolve: resolve as (result: unknown) => void, reject, timer });
      this.transport.send(line).catch((error) => {
        const entry = this.pending.get(id);
        if (!entry) return;
        this.pending.delete(id);
        clearTimeout(entry.timer);
        reject(asError(error));
      });
    });
  };

  private handleChunk = (chunk: string): void => {
    if (this.stopped) return;
    this.buffer += chunk;
    let end: number;
    while ((end = this.buffer.indexOf("\n")) !== -1) {
      const line = this.buffer.slice(0, end).trimEnd();
      this.buffer = this.buffer.slice(end + 1);
      this.handleLine(line);
    }
  };

  private handleLine(line: string): void {
    let message: unknown;
    try {
      message = JSON.parse(line);
    } catch {
      message = undefined;
    }
    if (!isObject(message)) {
      this.logMalformed(line);
      return;
    }
    if (typeof message.id === "number") {
      const entry = this.pending.get(message.id);
      if (!entry) return;
      this.pending.delete(message.id);
      clearTimeout(entry.timer);
      if (message.ok === true) entry.resolve(message.result);
      else entry.reject(new Error(typeof message.error === "string" ? message.error : "ipc: request failed"));
      return;
    }
    if (message.method === "event" && isObject(message.params)) this.handleEvent(message.params);
  }

  private logMalformed(line: string): void {
    if (this.malformedLogged >= MALFORMED_LOG_LIMIT) return;
    this.malformedLogged += 1;
    const head = Array.from(line).slice(0, MALFORMED_LOG_CHARS).join("");
    logUiError("ipc", `ignored a malformed line from the engine: ${head}`);
  }

  private handleEvent(params: EventParams): void {
    const state = this.state;
    if (state) {
      if ("StateChanged" in params) {
        this.setState({ ...state, playback: params.StateChanged as Playback });
        this.refreshState();
      } else if ("WallpaperApplied" in params) {
        const payload = params.WallpaperApplied as { item?: WallpaperItem } | null;
        this.setState({ ...state, current: payload?.item ?? null });
        this.refreshState();
      } else if ("DownloadsChanged" in params) {
        const payload = params.DownloadsChanged as { entries?: EngineState["downloads"] } | null;
        this.setState({ ...state, downloads: payload?.entries ?? [] });
      } else if ("TimerStarted" in params || "TimerPhaseChanged" in params || "TimerFinished" in params) {
        const payload = (params.TimerStarted ?? params.TimerPhaseChanged ?? params.TimerFinished) as {
          timer?: unknown;
        } | null;
        this.setState({ ...state, timer: reduceTimer(payload?.timer) });
      } else if ("TimerStopped" in params) {
        this.setState({ ...state, timer: null });
      }
    }
    for (const callback of [...this.eventCbs]) callback(params);
  }

  private refreshState(): void {
    this.getState().catch(() => {});
  }

  // --- snapshot --------------------------------------------------------------------------------

  private setState(state: EngineState): void {
    this.state = state;
    this.publish();
  }

  private setStatus(status: ClientStatus): void {
    if (status === this.status) return;
    this.status = status;
    this.publish();
  }

  private publish(): void {
    this.snapshot = makeSnapshot(this.status, this.state);
    for (const listener of [...this.listeners]) listener();
  }

  /** Merges one field of a result into the state, when a state is held. */
  private mergeResult<T>(promise: Promise<T>, field: keyof EngineState, pick: (result: T) => unknown): Promise<T> {
    return promise.then((result) => {
      if (this.state && isObject(result)) this.setState({ ...this.state, [field]: pick(result) });
      return result;
    });
  }

  // --- method wrappers -------------------------------------------------------------------------

  apply = (item: WallpaperItem, screens: string[]) =>
    this.request(
      "apply",
      { item, screens },
      this.customRequestTimeoutMs ? this.requestTimeoutMs : Math.max(this.requestTimeoutMs, APPLY_TIMEOUT_MS),
    ).then((result) => {
      if (isObject(result) && result.applied === true) for (const callback of [...this.appliedCbs]) callback();
      return result;
    });
  setRotation = (spec: Params) => this.request("set_rotation", spec);
  setRotations = (spec: Params) => this.request("set_rotation", spec);
  setLockScreen = (p: Params) => this.request("set_lock_screen", p);
  setConfig = (config: EngineConfig) =>
    this.mergeResult(this.request<{ config?: EngineConfig }>("set_config", config), "config", (r) => r.config);
  getState = () =>
    this.request<EngineState>("get_state").then((result) => {
      if (isObject(result)) this.setState(result);
      return result;
    });
  getSystem = () => this.request("get_system");
  next = () => this.request("next");
  previous = () => this.request("previous");
  pause = () => this.request("pause");
  resume = () => this.request("resume");
  setSpeed = (rate: number) => this.request("set_speed", { rate });
  setAudio = (on: boolean) => this.request("set_audio", { on });
  setAutostart = (on: boolean) => this.request("set_autostart", { on });
  setStaticWallpaper = (on: boolean) => this.request("set_static_wallpaper", { on });
  setGravity = (screen: string, fit: string) => this.request("set_gravity", { screen, fit });
  applyUrl = (url: string, kind: MediaKind, screens: string[], label?: string | null, apply?: boolean | null) =>
    this.request("apply_url", {
      url,
      kind,
      screens,
      ...(label !== undefined && { label }),
      ...(apply !== undefined && { apply }),
    });
  downloadQueue = () => this.request("download_queue");
  downloadCancel = (id: string) => this.request("download_cancel", { id });
  downloadNow = (id: string) => this.request("download_now", { id });
  setUiLanguage = (lang: string) => this.request("set_ui_language", { lang });
  timerStart = (mode: string) => this.timerRequest("timer_start", { mode });
  timerPause = () => this.timerRequest("timer_pause");
  timerSkip = () => this.timerRequest("timer_skip");
  timerStop = () => this.timerRequest("timer_stop");
  saveScene = (scene: Params) =>
    this.mergeResult(this.request<{ scenes?: unknown[] }>("save_scene", { scene }), "scenes", (r) => r.scenes);
  deleteScene = (id: string) =>
    this.mergeResult(this.request<{ scenes?: unknown[] }>("delete_scene", { id }), "scenes", (r) => r.scenes);
  setScene = (id: string | null) => this.request("set_scene", { id });
  playlistsList = () => this.request("playlists_list");
  playlistCreate = (p: Params) => this.request("playlist_create", p);
  playlistUpdate = (id: string, p: Params) => this.request("playlist_update", { id, ...p });
  playlistDelete = (id: string) => this.request("playlist_delete", { id });
  playlistActivate = (id: string) => this.request("playlist_activate", { id });
  playlistDeactivate = (id: string) => this.request("playlist_deactivate", { id });

  private timerRequest(method: string, params?: Params) {
    return this.mergeResult(this.request<{ timer?: unknown }>(method, params), "timer", (r) => r.timer ?? null);
  }
}
