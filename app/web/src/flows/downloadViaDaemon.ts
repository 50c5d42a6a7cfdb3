import type { DaemonClient } from "../engine/client";
import type { DownloadEntry, MediaKind } from "../engine/types";

// Waits for one engine download started through `apply_url`: the engine applies the file itself
// when it lands; this answers its local path, or fails with the job's error.

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

export interface DownloadProgress {
  downloadedBytes: number;
  totalBytes: number | null;
}

export interface DownloadWaitOptions {
  stallTimeoutMs?: number;
  pollMs?: number;
  onProgress?(progress: DownloadProgress): void;
  timers?: Timers;
}

const KEPT_ERRORS = 20;

function entriesOf(value: unknown): DownloadEntry[] | null {
  const list = (value as { entries?: unknown; downloads?: unknown } | null) ?? {};
  const entries = Array.isArray(list.entries) ? list.entries : Array.isArray(list.downloads) ? list.downloads : null;
  return entries as DownloadEntry[] | null;
}

export async function downloadViaDaemon(
  client: DaemonClient,
  url: string,
  kind: MediaKind,
  screens: string[],
  label: string,
  options: DownloadWaitOptions = {},
): Promise<string> {
  const stallMs = options.stallTimeoutMs ?? 120_000;
  const pollMs = options.pollMs ?? 1_000;
  const timers = options.timers ?? realTimers;
  let latest = null as DownloadEntry[] | null;
  const errors: string[] = [];
  let look: (() => void) | null = null;

  const removeEvents = client.onEvent((params) => {
    if ("DownloadsChanged" in params) latest = entriesOf(params.DownloadsChanged) ?? latest;
    else if ("Error" in params) {
      const message = (params.Error as { message?: unknown } | null)?.message;
      if (typeof message === "string") errors.push(message);
      if (errors.length > KEPT_ERRORS) errors.shift();
    } else return;
    look?.();
  });

  try {
    const reply = (await client.applyUrl(url, kind, screens, label)) as { id: string; status?: string };
    const id = reply.id;
    const errorFor = (path: string) => errors.find((m) => (path !== "" && m.includes(path)) || m.includes(id));
    if (reply.status === "failed") throw new Error("download failed");
    if (reply.status === "cancelled") throw new Error("download cancelled");

    const queue = async (): Promise<DownloadEntry[]> => {
      try {
        return entriesOf(await client.downloadQueue()) ?? [];
      } catch {
        return [];
      }
    };
    let job = latest?.find((e) => e.id === id) ?? (await queue()).find((e) => e.id === id);

    const finished = (entry: DownloadEntry | undefined): string => {
      const path = entry?.path ?? "";
      const error = errorFor(path);
      if (error) throw new Error(error);
      return path;
    };
    if (reply.status === "done" || (reply.status === undefined && (!job || job.status === "done"))) return finished(job);
    if (reply.status === undefined && job?.status === "failed") throw new Error(job.error || "download failed");
    if (reply.status === undefined && job?.status === "cancelled") throw new Error("download cancelled");

    return await new Promise<string>((resolve, reject) => {
      let settled = false;
      let stall: unknown;
      let lastBytes = job?.downloaded_bytes ?? -1;
      const armStall = () => {
        timers.clearTimeout(stall);
        stall = timers.setTimeout(() => settle(() => reject(new Error("download timed out"))), stallMs);
      };
      const poll = timers.setInterval(() => {
        void queue().then((entries) => inspect(entries.find((e) => e.id === id)));
      }, pollMs);
      const removeStatus = client.subscribe(() => {
        const status = client.getSnapshot().status;
        if (status === "disconnected" || status === "stopped") settle(() => reject(new Error("ipc: daemon disconnected")));
      });
      const settle = (outcome: () => void) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(stall);
        timers.clearInterval(poll);
        removeStatus();
        look = null;
        outcome();
      };
      function inspect(entry: DownloadEntry | undefined) {
        if (settled) return;
        const error = errorFor(entry?.path ?? "");
        if (error) return settle(() => reject(new Error(error)));
        if (!entry) return;
        if (entry.status === "pending" || entry.status === "downloading" || entry.status === "done")
          options.onProgress?.({ downloadedBytes: entry.downloaded_bytes, totalBytes: entry.total_bytes });
        if (entry.status === "pending") armStall();
        else if (entry.downloaded_bytes !== lastBytes) armStall();
        lastBytes = entry.downloaded_bytes;
        if (entry.status === "done") settle(() => resolve(entry.path));
        else if (entry.status === "failed") settle(() => reject(new Error(entry.error || "download failed")));
        else if (entry.status === "cancelled") settle(() => reject(new Error("download cancelled")));
      }
      look = () => inspect(latest?.find((e) => e.id === id) ?? job);
      armStall();
      inspect(job);
    });
  } finally {
    removeEvents();
  }
}

/** A download's percent: never 100, null when the total is unknown. */
export function downloadPercent(downloaded: number, total: number | null | undefined, sizeBytes?: number): number | null {
  const whole = total && total > 0 ? total : sizeBytes && sizeBytes > 0 ? sizeBytes : 0;
  if (!whole || downloaded < 0) return null;
  return Math.min(99, Math.max(0, Math.round((downloaded / whole) * 100)));
}
