import initialState from "./engineState.json";
import type { DownloadEntry } from "../engine/types";

// An in-memory engine behind the fake shell's relay commands. It speaks the control protocol's
// line forms: replies {"id","ok","result"|"error"} with result keys sorted at every level, events
// {"method":"event","params":{Name: payload}} with payloads in their declared order.

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type Outcome = { result: Json } | { error: string };
type Handler = (params: Json | undefined) => Outcome;

const UNRECOGNIZED = "unrecognized request frame";
const LANGUAGES = ["es", "en", "pt", "fr", "de", "it", "ja", "ko", "zh", "ru"];

/** A value with the keys of every object in ascending order, as the engine writes results. */
export function sortKeys(value: Json): Json {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(
    Object.keys(value)
      .sort()
      .map((key) => [key, sortKeys(value[key])]),
  );
}

/** The engine's job id of a download address: FNV-1a (64 bits) of its UTF-8 bytes in hex. */
export function jobId(url: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(url)) hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return hash.toString(16).padStart(16, "0");
}

/** A download entry with its twelve members in the engine's order. */
export function downloadEntry(entry: Partial<DownloadEntry> & Pick<DownloadEntry, "id" | "url">): DownloadEntry {
  return {
    id: entry.id,
    url: entry.url,
    label: entry.label ?? null,
    kind: entry.kind ?? "Video",
    status: entry.status ?? "pending",
    downloaded_bytes: entry.downloaded_bytes ?? 0,
    total_bytes: entry.total_bytes ?? null,
    attempts: entry.attempts ?? 0,
    error: entry.error ?? null,
    screens: entry.screens ?? [],
    apply: entry.apply ?? true,
    path: entry.path ?? "",
  };
}

export class FakeEngine {
  /** Every line the engine received, in order. */
  readonly received: string[] = [];
  state: { [key: string]: Json } = structuredClone(initialState) as unknown as { [key: string]: Json };
  uiLanguage: string | null = null;
  /** Whether a socket answers; false makes `ipc_connect` fail. */
  running = true;
  /** Whether a relay connection is open. */
  connected = false;
  /** Whether the connection was closed by the engine (sends then fail like on a dead socket). */
  closed = false;
  /** Reads lines but answers nothing. */
  silent = false;
  /** What `get_system` answers. */
  system: Json = { cpu_pct: 3.5, ram_mb: 182.4, engine: "gstreamer", screens: [] };
  /** Whether a wallpaper file exists; every path does unless a test says otherwise. */
  fileExists: (path: string) => boolean = () => true;
  /** How the engine's output is cut into "ipc-data" chunks; whole by default. */
  split: (text: string) => string[] = (text) => [text];

  private readonly handlers = new Map<string, Handler>();
  private output: (chunk: string) => void = () => {};
  private closedCb: () => void = () => {};

  constructor() {
    this.handle("get_state", () => ({ result: this.state }));
    this.handle("apply", (params) => this.apply(params));
    this.handle("pause", () => this.userPaused(true));
    this.handle("resume", () => this.userPaused(false));
    this.handle("apply_url", (params) => this.applyUrl(params));
    this.handle("set_ui_language", (params) => {
      const lang = isObject(params) ? params.lang : undefined;
      if (typeof lang !== "string") return { error: UNRECOGNIZED };
      if (!LANGUAGES.includes(lang)) return { error: `unsupported language: ${lang}` };
      if (lang !== this.uiLanguage) queueMicrotask(() => this.broadcast("StateChanged", this.state.playback));
      this.uiLanguage = lang;
      return { result: { lang } };
    });
    this.handle("set_config", (params) => {
      if (!isObject(params)) return { error: UNRECOGNIZED };
      this.state.config = params;
      return { result: { config: params } };
    });
    this.handle("get_system", () => ({ result: this.system }));
    this.handle("set_speed", (params) => {
      this.state.speed = isObject(params) ? (params.rate as Json) : 1;
      return { result: { speed: this.state.speed } };
    });
    this.handle("timer_start", (params) => {
      const mode = isObject(params) && typeof params.mode === "string" ? params.mode : "discreet";
      const config = (this.state.config ?? {}) as Record<string, Json>;
      const minutes = Number(config[mode === "study" ? "study_focus_min" : "pomodoro_focus_min"] ?? 25);
      const timer = { mode, phase: "focus", paused: false, ends_at_unix: Date.now() / 1000 + minutes * 60, remaining_secs: minutes * 60, focus_completed: 0 };
      this.state.timer = timer;
      return { result: { timer } };
    });
    this.handle("timer_pause", () => {
      const timer = this.state.timer as Record<string, Json> | null;
      if (!timer) return { error: "no pomodoro running" };
      const now = Date.now() / 1000;
      const paused = !timer.paused;
      const remaining = paused ? Math.max(0, Number(timer.ends_at_unix) - now) : Number(timer.remaining_secs);
      this.state.timer = { ...timer, paused, remaining_secs: remaining, ends_at_unix: paused ? null : now + remaining };
      return { result: { timer: this.state.timer } };
    });
    this.handle("timer_skip", () => (this.state.timer ? { result: { timer: this.state.timer } } : { error: "no pomodoro running" }));
    this.handle("timer_stop", () => {
      if (!this.state.timer) return { error: "no pomodoro running" };
      this.state.timer = null;
      return { result: { timer: null } };
    });
    this.handle("download_queue", () => ({ result: { downloads: this.downloads() as unknown as Json[] } }));
    this.handle("download_cancel", (params) => this.downloadAction(params, "cancelled", (entry) => this.cancel(entry)));
    this.handle("download_now", (params) => this.downloadAction(params, "queued", (entry) => this.prioritize(entry)));
  }

  /** Wires the engine to the relay's events; called by the fake shell. */
  attach(output: (chunk: string) => void, closed: () => void): void {
    this.output = output;
    this.closedCb = closed;
  }

  /** Replaces or adds the answer of one method. */
  handle(method: string, handler: Handler): void {
    this.handlers.set(method, handler);
  }

  connect(): void {
    this.connected = true;
    this.closed = false;
  }

  disconnect(): void {
    this.connected = false;
  }

  /** One line from the client, as the relay writes it. */
  receive(line: string): void {
    this.received.push(line);
    if (this.silent) return;
    let frame: Json;
    try {
      frame = JSON.parse(line.trimEnd()) as Json;
    } catch {
      return;
    }
    if (frame === null || typeof frame !== "object" || Array.isArray(frame)) return;
    const id = frame.id;
    if (typeof id !== "number" || !Number.isInteger(id) || id < 0) return;
    const handler = typeof frame.method === "string" ? this.handlers.get(frame.method) : undefined;
    // The engine tells a client nothing more about a request it cannot read.
    this.reply(id, handler ? handler(frame.params) : { error: UNRECOGNIZED });
  }

  /** Broadcasts one event to the connected client. */
  broadcast(name: string, payload: Json): void {
    this.write(JSON.stringify({ method: "event", params: { [name]: payload } }) + "\n");
  }

  /** The queue as the engine would publish it after a change. */
  publishDownloads(entries: DownloadEntry[]): void {
    this.state.downloads = entries as unknown as Json;
    this.broadcast("DownloadsChanged", { entries: entries as unknown as Json[] });
  }

  /** Raw text on the connection, for malformed lines and split replies. */
  write(text: string): void {
    if (!this.connected || this.closed) return;
    const chunks = this.split(text);
    queueMicrotask(() => chunks.forEach((chunk) => this.output(chunk)));
  }

  /** The engine ends the connection (it died or quit): the relay reports "ipc-closed". */
  close(): void {
    if (!this.connected) return;
    this.closed = true;
    queueMicrotask(() => this.closedCb());
  }

  private reply(id: number, outcome: Outcome): void {
    const line =
      "result" in outcome
        ? { id, ok: true, result: sortKeys(outcome.result) }
        : { id, ok: false, error: outcome.error };
    this.write(JSON.stringify(line) + "\n");
  }

  /** An item the engine can read is shown everywhere; a missing file is a recoverable error. */
  private apply(params: Json | undefined): Outcome {
    const item = isObject(params) ? params.item : undefined;
    const screens = isObject(params) ? params.screens : undefined;
    if (
      !isObject(item) ||
      typeof item.path !== "string" ||
      (item.kind !== "Video" && item.kind !== "Image") ||
      !Array.isArray(screens) ||
      !screens.every((screen) => typeof screen === "string")
    )
      return { error: UNRECOGNIZED };
    const applied = { path: item.path, kind: item.kind };
    if (!this.fileExists(applied.path)) {
      const error = `decode error: wallpaper file not found: ${applied.path}`;
      queueMicrotask(() => this.broadcast("Error", { message: error, recoverable: true }));
      return { result: { applied: false, error } };
    }
    this.state.current = applied;
    // Shown on the given screens, or on every screen for an empty list.
    const targets = screens.length > 0 ? (screens as string[]) : ((this.state.screens ?? []) as string[]);
    const perScreen = { ...((this.state.per_screen ?? {}) as { [id: string]: Json }) };
    for (const id of targets) perScreen[id] = applied;
    this.state.per_screen = perScreen;
    queueMicrotask(() => this.broadcast("WallpaperApplied", { item: applied }));
    return { result: { applied: true } };
  }

  private userPaused(paused: boolean): Outcome {
    const playback: Json = paused ? { Paused: { reasons: ["User"] } } : "Active";
    this.state.playback = playback;
    queueMicrotask(() => this.broadcast("StateChanged", playback));
    return { result: { paused, playback } };
  }

  /** A download queued under the id the engine derives from its address; a failed or cancelled
   *  one is queued again. */
  private applyUrl(params: Json | undefined): Outcome {
    if (!isObject(params)) return { error: UNRECOGNIZED };
    const { url, kind, screens = [], label = null, apply = null } = params;
    if (
      typeof url !== "string" ||
      (kind !== "Video" && kind !== "Image") ||
      !Array.isArray(screens) ||
      !screens.every((screen) => typeof screen === "string") ||
      (label !== null && typeof label !== "string") ||
      (apply !== null && typeof apply !== "boolean")
    )
      return { error: UNRECOGNIZED };
    const id = jobId(url);
    let entry = this.downloads().find((e) => e.id === id);
    if (!entry) {
      entry = downloadEntry({ id, url, kind, label, screens: screens as string[], apply: apply ?? true });
      this.state.downloads = [...this.downloads(), entry] as unknown as Json;
    } else if (entry.status === "failed" || entry.status === "cancelled") {
      this.prioritize(entry);
    }
    queueMicrotask(() => this.publishDownloads(this.downloads()));
    return { result: { id, status: entry.status } };
  }

  private downloads(): DownloadEntry[] {
    return (this.state.downloads ?? []) as unknown as DownloadEntry[];
  }

  /** A cancel or a retry: the answer says whether the queue changed, and the queue is published
   *  after it either way. */
  private downloadAction(params: Json | undefined, flag: "cancelled" | "queued", change: (entry: DownloadEntry) => boolean): Outcome {
    const id = isObject(params) ? params.id : undefined;
    if (typeof id !== "string") return { error: UNRECOGNIZED };
    const entry = this.downloads().find((e) => e.id === id);
    const changed = entry !== undefined && change(entry);
    queueMicrotask(() => this.publishDownloads(this.downloads()));
    return { result: { id, [flag]: changed } };
  }

  private cancel(entry: DownloadEntry): boolean {
    if (entry.status !== "pending" && entry.status !== "downloading") return false;
    entry.status = "cancelled";
    return true;
  }

  /** A failed or cancelled job queued again from scratch, a pending one moved to the front. */
  private prioritize(entry: DownloadEntry): boolean {
    if (entry.status === "downloading" || entry.status === "done") return false;
    if (entry.status !== "pending") Object.assign(entry, { status: "pending", attempts: 0, error: null });
    this.state.downloads = [entry, ...this.downloads().filter((e) => e !== entry)] as unknown as Json;
    return true;
  }
}

function isObject(value: Json | undefined): value is { [key: string]: Json } {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
