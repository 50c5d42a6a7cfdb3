import { useEffect } from "react";
import { webServiceBase } from "../service/base";
import { command } from "../shell/commands";
import { detectPlatform } from "../shell/platform";
import { Store } from "./store";

// Crash reports of the engine and the app, offered for sending only with the user's opt-in:
// the newest new report is reduced to a small record, personal data is removed, and the exact
// record is shown before anything leaves the machine.

export const OPT_IN_KEY = "kestara.crashReports";
export const WATERMARK_KEY = "kestara.crashReports.watermark";
const PROGRAMS = ["kestarad", "kestara-ui"];

export interface CrashPayload {
  process: string;
  app_version: string;
  os: string;
  captured_at: string;
  exception: string;
  stack: string[];
}

export interface ReportFile {
  name: string;
  mtimeMs: number;
}

/** Whether a file name is a report of one of our programs. */
export function isReportName(name: string): boolean {
  if (name.endsWith(".ips.sync")) return false;
  const ext = name.endsWith(".ips") ? ".ips" : name.endsWith(".crash") ? ".crash" : null;
  if (!ext) return false;
  return PROGRAMS.some((p) => name === p + ext || name.startsWith(`${p}-`));
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

export function parseIps(content: string): CrashPayload | null {
  const nl = content.indexOf("\n");
  if (nl < 0) return null;
  let header: unknown;
  let body: unknown;
  try {
    header = JSON.parse(content.slice(0, nl));
    body = JSON.parse(content.slice(nl + 1));
  } catch {
    return null;
  }
  if (!isObject(header) || !isObject(body)) return null;
  const process = text(body.procName) ?? text(header.name);
  if (!process) return null;
  const osv = isObject(body.osVersion) ? body.osVersion : {};
  const train = text(osv.train);
  const build = text(osv.build);
  const os = train && build ? `${train} (${build})` : (train ?? build ?? text(header.os_version) ?? "unknown");
  const ex = isObject(body.exception) ? body.exception : {};
  const details = [text(ex.signal), text(ex.subtype)].filter((d): d is string => d !== undefined);
  const type = text(ex.type) ?? "unknown";
  const exception = details.length ? `${type} (${details.join(", ")})` : type;
  const threads = Array.isArray(body.threads) ? body.threads : [];
  const faulting = typeof body.faultingThread === "number" ? body.faultingThread : 0;
  const thread = threads[faulting];
  const images = Array.isArray(body.usedImages) ? body.usedImages : [];
  const frames = isObject(thread) && Array.isArray(thread.frames) ? thread.frames : [];
  const stack = frames.filter(isObject).map((f) => {
    const image = typeof f.imageIndex === "number" && isObject(images[f.imageIndex]) ? (images[f.imageIndex] as Record<string, unknown>).name : undefined;
    const offset = typeof f.imageOffset === "number" ? `0x${f.imageOffset.toString(16)}` : "";
    const symbol = typeof f.symbol === "string" ? ` ${f.symbol}${f.symbolLocation !== undefined ? ` + ${String(f.symbolLocation)}` : ""}` : "";
    return `${typeof image === "string" ? image : "?"} ${offset}${symbol}`.trim();
  });
  return {
    process,
    app_version: text(header.app_version) ?? "unknown",
    os,
    captured_at: text(header.timestamp) ?? "unknown",
    exception,
    stack,
  };
}

export function parseCrash(content: string): CrashPayload | null {
  const lines = content.split(/\r?\n/);
  const field = (label: string): string | undefined => {
    for (const line of lines) {
      const m = /^([^:]+):\s+(.*)$/.exec(line);
      if (m && m[1] === label) return m[2].replace(/ \[\d+\]$/, "").trim();
    }
    return undefined;
  };
  const process = field("Process");
  if (!process) return null;
  const exception = [field("Exception Type"), field("Exception Codes")].filter((v) => v !== undefined).join(" — ") || "unknown";
  const stack: string[] = [];
  let inCrashed = false;
  for (const line of lines) {
    if (/^Thread \d+( Crashed)?:/.test(line)) {
      inCrashed = /^Thread \d+ Crashed:/.test(line);
      continue;
    }
    if (line.trim() === "") {
      inCrashed = false;
      continue;
    }
    if (inCrashed && /^\d+\s+\S/.test(line)) stack.push(line.trim());
  }
  return {
    process,
    app_version: field("Version") ?? "unknown",
    os: field("OS Version") ?? "unknown",
    captured_at: field("Date/Time") ?? field("Timestamp") ?? "unknown",
    exception,
    stack,
  };
}

export function redact(value: string): string {
  return value
    .replace(/\/(Users|home)\/[^/"'\t\r\n]+(?=\/|"|'|$)/g, "~")
    .replace(/[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, "[email]")
    .replace(/("?serial\s*_?\s*number"?\s*[:=]\s*)"?[A-Za-z0-9-]{6,}"?/gi, '$1"[redacted]"');
}

export function redactPayload(p: CrashPayload): CrashPayload {
  return {
    process: redact(p.process),
    app_version: redact(p.app_version),
    os: redact(p.os),
    captured_at: redact(p.captured_at),
    exception: redact(p.exception),
    stack: p.stack.map(redact),
  };
}

export async function sendCrashReport(payload: CrashPayload, base = webServiceBase): Promise<void> {
  let status = 0;
  try {
    const response = await fetch(new URL("/v1/crash", base), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(payload),
    });
    status = response.status;
  } catch {
    status = 0;
  }
  if (status !== 204) throw new Error(`crash report send failed (${status})`);
}

export interface CrashFs {
  dir(): Promise<string>;
  readDir(path: string): Promise<{ name: string; isFile: boolean }[]>;
  stat(path: string): Promise<{ mtimeMs: number | null }>;
}

/** The app's own report folder on Linux. */
export const appCrashFs: CrashFs = {
  dir: () => command("crash_reports_dir", {}),
  readDir: async (path) => (await command("plugin:fs|read_dir", { path })) as unknown as { name: string; isFile: boolean }[],
  stat: (path) => command("plugin:fs|stat", { path }),
};

/** The reports in the folder (a missing folder lists as empty), with their modification times. */
export async function listReports(fs: CrashFs = appCrashFs): Promise<{ path: string; file: ReportFile }[]> {
  const dir = await fs.dir();
  let entries: { name: string; isFile: boolean }[];
  try {
    entries = await fs.readDir(dir);
  } catch (error) {
    if (String(error).includes("No such file")) return [];
    throw error;
  }
  const out: { path: string; file: ReportFile }[] = [];
  for (const entry of entries) {
    if (!entry.isFile || !isReportName(entry.name)) continue;
    const path = `${dir}/${entry.name}`;
    const stat = await fs.stat(path).catch(() => ({ mtimeMs: null }));
    out.push({ path, file: { name: entry.name, mtimeMs: stat.mtimeMs ?? 0 } });
  }
  return out;
}

export interface CrashFlowState {
  phase: "ask" | "sending" | "error" | null;
  payload: CrashPayload | null;
  file: string | null;
}

export interface CrashFlowParts {
  list(): Promise<{ path: string; file: ReportFile }[]>;
  read(path: string): Promise<string>;
  send(payload: CrashPayload): Promise<void>;
  storage: Pick<Storage, "getItem" | "setItem">;
}

/** Reports are looked for only where the app writes them: its own folder on Linux. */
export function defaultCrashParts(): CrashFlowParts {
  const linux = detectPlatform(navigator.userAgent) === "linux";
  return {
    list: () => (linux ? listReports() : Promise.resolve([])),
    read: (path) => command("plugin:fs|read_text_file", { path }),
    send: (payload) => sendCrashReport(payload),
    storage: window.localStorage,
  };
}

export class CrashReportFlow extends Store<CrashFlowState> {
  private checking = false;

  constructor(private readonly parts: CrashFlowParts = defaultCrashParts()) {
    super({ phase: null, payload: null, file: null });
  }

  private optedIn(): boolean {
    try {
      return this.parts.storage.getItem(OPT_IN_KEY) === "1";
    } catch {
      return false;
    }
  }

  private watermark(): number | null {
    let raw: string | null = null;
    try {
      raw = this.parts.storage.getItem(WATERMARK_KEY);
    } catch {
      return null;
    }
    if (raw === null || raw.trim() === "") return null;
    const n = Number(raw);
    return Number.isFinite(n) && n >= 0 ? n : null;
  }

  private storeWatermark(value: number): void {
    try {
      this.parts.storage.setItem(WATERMARK_KEY, String(value));
    } catch {
      // The next check offers the same report again.
    }
  }

  check = async (): Promise<void> => {
    if (!this.optedIn() || this.snapshot().phase !== null || this.checking) return;
    this.checking = true;
    try {
      let listed: { path: string; file: ReportFile }[];
      try {
        listed = await this.parts.list();
      } catch {
        return;
      }
      const old = this.watermark();
      const candidates =
        old === null ? [] : listed.filter((r) => r.file.mtimeMs > old).sort((a, b) => b.file.mtimeMs - a.file.mtimeMs);
      const next = Math.max(old ?? 0, ...listed.map((r) => r.file.mtimeMs));
      if (candidates.length === 0) {
        this.storeWatermark(next);
        return;
      }
      const newest = candidates[0];
      let content: string;
      try {
        content = await this.parts.read(newest.path);
      } catch {
        console.warn("crash scan failed");
        return;
      }
      const parsed = newest.file.name.endsWith(".ips") ? parseIps(content) : parseCrash(content);
      this.storeWatermark(next);
      if (!parsed) {
        console.warn("crash report unreadable — skipped", newest.file.name);
        return;
      }
      this.set({ phase: "ask", payload: redactPayload(parsed), file: newest.file.name });
    } catch {
      console.warn("crash scan failed");
    } finally {
      this.checking = false;
    }
  };

  send = async (): Promise<void> => {
    const state = this.snapshot();
    if (state.phase !== "ask" || !state.payload) return;
    this.set({ ...state, phase: "sending" });
    try {
      await this.parts.send(state.payload);
      this.set({ phase: null, payload: null, file: null });
    } catch (error) {
      console.warn("crash report send failed", error);
      this.set({ ...state, phase: "error" });
    }
  };

  dismiss = (): void => {
    if (this.snapshot().phase === "sending") return;
    this.set({ phase: null, payload: null, file: null });
  };

  never = (): void => {
    if (this.snapshot().phase === "sending") return;
    try {
      this.parts.storage.setItem(OPT_IN_KEY, "0");
    } catch {
      // Still closes.
    }
    this.set({ phase: null, payload: null, file: null });
  };

  closeError = (): void => {
    if (this.snapshot().phase === "error") this.set({ phase: null, payload: null, file: null });
  };
}

/** Checks when the app mounts and 500 ms after each focus of the window. */
export function useCrashReportChecks(flow: CrashReportFlow): void {
  useEffect(() => {
    void flow.check();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onFocus = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => void flow.check(), 500);
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      if (timer !== null) clearTimeout(timer);
    };
  }, [flow]);
}
