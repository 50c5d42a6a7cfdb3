import { useCallback, useEffect, useRef, useState } from "react";
import { shell } from "../shell/bridge";
import { command, onAppEvent } from "../shell/commands";

// The app's self-update as the page drives it: a quiet check shortly after start, checks on
// request, and download, install and relaunch with the engine stopped for the swap.

export const CURRENT_VERSION = "0.2.0";
const CHECK_TIMEOUT_MS = 15_000;

export type UpdaterStatus = "idle" | "checking" | "up-to-date" | "available" | "downloading" | "installing" | "error";

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
  date: string | null;
}

export interface UpdaterState {
  status: UpdaterStatus;
  info: UpdateInfo | null;
  progress: number | null;
  error: string | null;
}

export type DownloadEvent =
  | { event: "Started"; contentLength?: number }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

export interface Update {
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  close(): Promise<void>;
}

export interface UpdaterDriver {
  inApp(): boolean;
  check(): Promise<Update | null>;
  prepareDaemonForUpdate(): Promise<void>;
  abortDaemonUpdate(): Promise<void>;
  relaunch(): Promise<void>;
}

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("update check timed out")), ms);
    promise.then(
      (value) => (clearTimeout(timer), resolve(value)),
      (error: unknown) => (clearTimeout(timer), reject(error)),
    );
  });
}

/** The update object the app's updater module answers, by resource id. */
function appUpdate(answer: Record<string, unknown>): Update {
  const rid = answer.rid as number;
  return {
    version: String(answer.version),
    currentVersion: String(answer.currentVersion),
    body: typeof answer.body === "string" ? answer.body : null,
    date: typeof answer.date === "string" ? answer.date : null,
    async downloadAndInstall(onEvent) {
      const stop = onAppEvent("updater://progress", (payload) => {
        if (payload.rid === rid) onEvent(payload as unknown as DownloadEvent);
      });
      try {
        await command("plugin:updater|download_and_install", { rid });
      } finally {
        stop();
      }
    },
    close: () => command("plugin:resources|close", { rid }).then(() => {}),
  };
}

export const shellDriver: UpdaterDriver = {
  inApp: () => shell().inApp,
  check: async () => {
    const answer = await withTimeout(command("plugin:updater|check", {}), CHECK_TIMEOUT_MS);
    return answer ? appUpdate(answer) : null;
  },
  prepareDaemonForUpdate: () => command("prepare_daemon_for_update", {}).then(() => {}),
  abortDaemonUpdate: () => command("abort_daemon_update", {}).then(() => {}),
  relaunch: () => command("plugin:process|restart", {}).then(() => {}),
};

export function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error.trim() !== "") return error;
  return "Unknown update error";
}

const INITIAL: UpdaterState = { status: "idle", info: null, progress: null, error: null };

export interface UpdaterOptions {
  driver?: UpdaterDriver;
  autoCheck?: boolean;
  startupDelayMs?: number;
}

export interface Updater extends UpdaterState {
  checkForUpdates(options?: { quiet?: boolean }): Promise<void>;
  installUpdate(): Promise<void>;
  dismissError(): void;
}

export function useUpdater({ driver = shellDriver, autoCheck = true, startupDelayMs = 1500 }: UpdaterOptions = {}): Updater {
  const [state, setState] = useState<UpdaterState>(INITIAL);
  const held = useRef<Update | null>(null);
  const busy = useRef(false);
  const mounted = useRef(true);
  const update = useCallback((next: Partial<UpdaterState> | ((s: UpdaterState) => UpdaterState)) => {
    if (!mounted.current) return;
    setState((s) => (typeof next === "function" ? next(s) : { ...s, ...next }));
  }, []);

  const checkForUpdates = useCallback(
    async ({ quiet = false }: { quiet?: boolean } = {}) => {
      if (busy.current) return;
      if (!driver.inApp()) {
        if (!quiet) update({ status: "up-to-date", info: null });
        return;
      }
      busy.current = true;
      if (!quiet) update({ status: "checking", error: null });
      try {
        const found = await driver.check();
        if (!mounted.current) {
          await found?.close().catch(() => {});
          return;
        }
        if (held.current && held.current !== found) void held.current.close().catch(() => {});
        held.current = found;
        if (found)
          update({
            status: "available",
            info: { version: found.version, currentVersion: found.currentVersion, notes: found.body ?? "", date: found.date ?? null },
            progress: null,
            error: null,
          });
        else update({ status: quiet ? "idle" : "up-to-date", info: null });
      } catch (error) {
        if (quiet) update((s) => (s.status === "available" ? s : INITIAL));
        else update({ status: "error", progress: null, error: errorText(error) });
      } finally {
        busy.current = false;
      }
    },
    [driver, update],
  );

  const installUpdate = useCallback(async () => {
    const found = held.current;
    if (!found || busy.current) return;
    busy.current = true;
    update({ status: "downloading", progress: 0, error: null });
    let prepared = false;
    try {
      let total = 0;
      let bytes = 0;
      await found.downloadAndInstall((e) => {
        if (e.event === "Started") {
          total = e.contentLength ?? 0;
          bytes = 0;
          update({ progress: total > 0 ? 0 : null });
        } else if (e.event === "Progress") {
          bytes += e.chunkLength;
          update({ progress: total > 0 ? Math.min(100, Math.round((bytes * 100) / total)) : null });
        } else {
          update({ status: "installing", progress: 100 });
        }
      });
      update({ status: "installing", progress: 100 });
      // From here the engine is stopped and unsupervised: any failure must hand it back.
      prepared = true;
      await driver.prepareDaemonForUpdate();
      await driver.relaunch();
    } catch (error) {
      if (prepared) await driver.abortDaemonUpdate().catch(() => {});
      update({ status: "error", progress: null, error: errorText(error) });
    } finally {
      busy.current = false;
    }
  }, [driver, update]);

  const dismissError = useCallback(() => {
    update((s) => ({ ...s, status: s.info ? "available" : "idle", error: null }));
  }, [update]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      void held.current?.close().catch(() => {});
      held.current = null;
    };
  }, []);

  useEffect(() => {
    if (!autoCheck) return;
    if (startupDelayMs <= 0) {
      void checkForUpdates({ quiet: true });
      return;
    }
    const timer = setTimeout(() => void checkForUpdates({ quiet: true }), startupDelayMs);
    return () => clearTimeout(timer);
  }, [autoCheck, startupDelayMs, checkForUpdates]);

  return { ...state, checkForUpdates, installUpdate, dismissError };
}
