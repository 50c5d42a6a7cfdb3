import { useCallback, useEffect, useRef, useState } from "react";
import { localizedTitle } from "../catalog/presentation";
import type { DaemonClient } from "../engine/client";
import type { DownloadEntry, WallpaperItem } from "../engine/types";
import { catalogDownloadUrl, type CatalogItem } from "../service/catalog";
import { resolveBundledFile } from "../shell/resources";
import { Store, useStore } from "../stores/store";
import { softLoopOn } from "../views/settings/prefs";

// Filling starter and preset playlists from the catalog: candidate searches, downloads through the
// engine's queue without applying, progress and cancel, and re-pointing starter pictures at the
// app's own example files.

export const starterPlaylists = [
  { id: "motivation", icon: "sparkle", minutes: 15, query: "sunrise" },
  { id: "calm", icon: "cloud", minutes: 30, query: "calm ocean" },
  { id: "nature", icon: "sun", minutes: 20, query: "forest" },
  { id: "space", icon: "moon", minutes: 30, query: "space" },
  { id: "night", icon: "moon", minutes: 45, query: "night" },
] as const;

export const STARTER_PREFIX = "playlists.examples.";
export const CANCEL_GRACE_MS = 700;

const PRESET_QUERIES: Record<string, string> = { rainy: "rain", snow: "snow", sunny: "sunny meadow", "focus-hours": "fire" };
const SLOT_QUERIES: Record<string, string> = { morning: "morning", afternoon: "beach afternoon", night: "night" };

export type SearchFn = (text: string) => Promise<{ items: CatalogItem[]; error?: string | null }>;
export type SetState = { status: "loading" } | { status: "ready"; items: CatalogItem[] } | { status: "error" };

/** The candidate keys of a playlist id: the time-of-day preset has one per day window. */
export function candidateKeys(id: string): string[] {
  return id === "time-of-day" ? ["time-of-day:morning", "time-of-day:afternoon", "time-of-day:night"] : [id];
}

const isSlotKey = (key: string) => key.startsWith("time-of-day:");
export const wantedCount = (key: string) => (isSlotKey(key) ? 2 : 6);

export function queryFor(key: string): string | undefined {
  if (isSlotKey(key)) return SLOT_QUERIES[key.slice("time-of-day:".length)];
  return starterPlaylists.find((s) => s.id === key)?.query ?? PRESET_QUERIES[key];
}

/** Stock items with media, videos first, each group in answer order, up to the wanted count. */
export function selectCandidates(items: readonly CatalogItem[], wanted: number): CatalogItem[] {
  const usable = items.filter((item) => item.id.startsWith("pixabay:") && item.mediaUrl !== "");
  return [...usable.filter((i) => i.kind === "Video"), ...usable.filter((i) => i.kind !== "Video")].slice(0, wanted);
}

export function isEnough(key: string, items: readonly unknown[]): boolean {
  return items.length >= Math.min(4, wantedCount(key));
}

/** One loader per search function, shared by every caller; failed loads are forgotten. */
class CandidateLoader extends Store<Record<string, SetState>> {
  private readonly pending = new Map<string, Promise<void>>();
  constructor(private readonly search: SearchFn) {
    super({});
  }
  load(key: string): void {
    if (this.pending.has(key)) return;
    const query = queryFor(key);
    const set = (state: SetState) => this.set({ ...this.snapshot(), [key]: state });
    const run = (query ? this.search(query) : Promise.reject(new Error("no query"))).then(
      (answer) => set(answer.error ? { status: "error" } : { status: "ready", items: selectCandidates(answer.items, wantedCount(key)) }),
      () => set({ status: "error" }),
    );
    this.pending.set(
      key,
      run.then(() => {
        if (this.snapshot()[key]?.status === "error") this.pending.delete(key);
      }),
    );
  }
  forget(): void {
    this.pending.clear();
    this.set({});
  }
}
const loaders = new WeakMap<SearchFn, CandidateLoader>();

export function useStarterCandidates(search: SearchFn, keys: readonly string[]): { sets: Record<string, SetState>; retry(): void } {
  let loader = loaders.get(search);
  if (!loader) loaders.set(search, (loader = new CandidateLoader(search)));
  const current = loader;
  const all = useStore(current);
  const joined = keys.join("|");
  useEffect(() => {
    for (const key of joined.split("|").filter(Boolean)) current.load(key);
  }, [current, joined]);
  const sets = Object.fromEntries(keys.map((key) => [key, all[key] ?? { status: "loading" }])) as Record<string, SetState>;
  const retry = useCallback(() => {
    current.forget();
    for (const key of joined.split("|").filter(Boolean)) current.load(key);
  }, [current, joined]);
  return { sets, retry };
}

export interface BatchOptions {
  signal?: AbortSignal;
  softLoop?: boolean;
  labelFor?(item: CatalogItem): string;
  onProgress?(done: number, total: number): void;
}

const unfinished = (entry: DownloadEntry | undefined) => !entry || entry.status === "pending" || entry.status === "downloading";

/** Downloads the items through the engine's queue without applying them. */
export function downloadBatchViaDaemon(
  client: DaemonClient,
  items: readonly CatalogItem[],
  options: BatchOptions = {},
): Promise<{ items: WallpaperItem[]; cancelled: boolean }> {
  return new Promise((resolve, reject) => {
    const noted = new Map<string, DownloadEntry>();
    let ids: string[] | null = null;
    let ended = false;
    let reported = 0;
    const cancelUnfinished = () => {
      for (const id of ids ?? []) if (unfinished(noted.get(id))) client.downloadCancel(id).catch(() => {});
    };
    const end = (outcome: () => void) => {
      if (ended) return;
      ended = true;
      removers.forEach((remove) => remove());
      outcome();
    };
    const check = () => {
      if (ended || ids === null) return;
      if (options.signal?.aborted) {
        cancelUnfinished();
        return end(() => resolve({ items: [], cancelled: true }));
      }
      const entries = ids.map((id) => noted.get(id));
      const done = entries.filter((e) => e?.status === "done").length;
      if (done > reported) {
        reported = done;
        options.onProgress?.(done, ids.length);
      }
      if (entries.every((e) => e && !unfinished(e)))
        end(() => resolve({ items: entries.filter((e) => e!.status === "done").map((e) => ({ path: e!.path, kind: e!.kind })), cancelled: false }));
    };
    const onAbort = () => check();
    options.signal?.addEventListener("abort", onAbort);
    const removers = [
      client.onEvent((params) => {
        const payload = params.DownloadsChanged as { entries?: DownloadEntry[] } | undefined;
        if (!payload) return;
        for (const entry of payload.entries ?? []) noted.set(entry.id, entry);
        check();
      }),
      client.subscribe(() => {
        const status = client.getSnapshot().status;
        if (status === "disconnected" || status === "stopped") {
          cancelUnfinished();
          end(() => reject(new Error("ipc: daemon disconnected")));
        }
      }),
      () => options.signal?.removeEventListener("abort", onAbort),
    ];
    void Promise.allSettled(
      items.map((item) =>
        client.applyUrl(catalogDownloadUrl(item, undefined, undefined, { softLoop: options.softLoop }), item.kind, [], options.labelFor?.(item) ?? item.title, false),
      ),
    ).then(async (answers) => {
      const started = answers.flatMap((a) => (a.status === "fulfilled" && typeof (a.value as { id?: unknown })?.id === "string" ? [(a.value as { id: string }).id] : []));
      ids = started;
      if (ended) {
        for (const id of started) client.downloadCancel(id).catch(() => {});
        return;
      }
      const failed = answers.find((a) => a.status === "rejected");
      if (failed) {
        cancelUnfinished();
        return end(() => reject((failed as PromiseRejectedResult).reason));
      }
      const queue = (await client.downloadQueue().catch(() => null)) as { downloads?: DownloadEntry[] } | null;
      for (const entry of queue?.downloads ?? []) noted.set(entry.id, entry);
      check();
    });
  });
}

export interface FillProgress {
  id: string;
  done: number;
  total: number;
}

/** Takes a fill's downloaded lists, one per candidate set, into the engine. */
export type SaveFill = (lists: WallpaperItem[][]) => Promise<unknown>;

/** One fill at a time, with its progress, its cancel handle and the grace before cancel works. */
export class Filler extends Store<FillProgress | null> {
  private controller: AbortController | null = null;
  private startedAt = 0;
  constructor(
    private readonly client: DaemonClient,
    private readonly lang: () => string,
    private readonly now: () => number = Date.now,
  ) {
    super(null);
  }

  /** Resolves to a failure text key, or null when nothing is to be shown. `onStart` runs only when
   *  the fill starts, not when one already runs. */
  async fill(id: string, sets: readonly CatalogItem[][], save: SaveFill, onStart?: () => void): Promise<string | null> {
    if (this.controller) return null;
    const controller = new AbortController();
    this.controller = controller;
    this.startedAt = this.now();
    onStart?.();
    const done = sets.map(() => 0);
    const total = sets.reduce((n, set) => n + set.length, 0);
    this.set({ id, done: 0, total });
    const softLoop = softLoopOn();
    try {
      const results = await Promise.all(
        sets.map((set, i) =>
          downloadBatchViaDaemon(this.client, set, {
            signal: controller.signal,
            softLoop,
            labelFor: (item) => localizedTitle(item, this.lang()),
            onProgress: (n) => {
              done[i] = n;
              if (this.controller === controller) this.set({ id, done: done.reduce((a, b) => a + b, 0), total });
            },
          }),
        ),
      ).catch((error: unknown) => {
        if (!controller.signal.aborted) controller.abort();
        throw error;
      });
      if (results.some((r) => r.cancelled)) return null;
      if (results.some((r) => r.items.length < 2)) return "general";
      await save(results.map((r) => r.items));
      return null;
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    } finally {
      if (this.controller === controller) {
        this.controller = null;
        this.set(null);
      }
    }
  }

  /** Cancels the running fill once it has run for the grace time; `now` cancels at once. */
  cancel(now = false): void {
    if (!this.controller || (!now && this.now() - this.startedAt < CANCEL_GRACE_MS)) return;
    this.controller.abort();
  }
}

const EXAMPLE_PICTURE = /[/\\]examples[/\\]([a-z]+)-(\d+)\.png$/;

/** Re-points starter playlists' example pictures at the app's own files, once connected. */
export function useStarterRefresh(client: DaemonClient, enabled: boolean, resolve = resolveBundledFile) {
  const [status, setStatus] = useState<"idle" | "loading" | "ready" | "error">("idle");
  const [version, setVersion] = useState(0);
  const [attempt, setAttempt] = useState(0);
  const latest = useRef(resolve);
  latest.current = resolve;
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    setStatus("loading");
    (async () => {
      const answer = (await client.playlistsList()) as { playlists?: { id: string; name: string; items?: WallpaperItem[] }[] };
      for (const starter of starterPlaylists) {
        const playlist = answer.playlists?.find((p) => p.name === STARTER_PREFIX + starter.id);
        if (!playlist?.items) continue;
        let changed = false;
        const items = await Promise.all(
          playlist.items.map(async (item) => {
            const match = EXAMPLE_PICTURE.exec(item.path);
            if (!match || match[1] !== starter.id) return item;
            const path = await latest.current(`examples/${starter.id}-${match[2]}.png`).catch(() => null);
            if (!path || path === item.path) return item;
            changed = true;
            return { path, kind: "Image" as const };
          }),
        );
        if (changed) await client.playlistUpdate(playlist.id, { items });
      }
    })().then(
      () => {
        if (!live) return;
        setStatus("ready");
        setVersion((v) => v + 1);
      },
      () => live && setStatus("error"),
    );
    return () => {
      live = false;
    };
  }, [client, enabled, attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { status, version, retry };
}
