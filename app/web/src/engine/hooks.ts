import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { command, onAppEvent } from "../shell/commands";
import type { DaemonClient } from "./client";
import type { ClientStatus, Snapshot } from "./types";

export interface SystemScreen {
  id?: string;
  name?: string;
  width_px?: number;
  height_px?: number;
  scale?: number;
  refresh_hz?: number;
}

export interface SystemInfo {
  cpu_pct?: number | null;
  ram_mb?: number | null;
  engine?: string;
  screens?: SystemScreen[];
}

/** The client's snapshot; the component re-renders on every change. */
export function useDaemon(client: DaemonClient): Snapshot {
  return useSyncExternalStore(client.subscribe, client.getSnapshot);
}

/** While mounted, the app's "engine quit from the menu bar" stops the client's reconnects. */
export function useStoppedEngineListener(client: DaemonClient): void {
  useEffect(() => onAppEvent("daemon://stopped", () => client.engineStopped()), [client]);
}

export interface EngineStarter {
  starting: boolean;
  error: string | null;
  start(): void;
}

/** Starts an engine the user had quit, then connects again. */
export function useEngineStarter(client: DaemonClient, status: ClientStatus): EngineStarter {
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);

  useEffect(() => {
    if (status === "connected") setError(null);
  }, [status]);

  const start = useCallback(() => {
    if (status !== "stopped" || running.current) return;
    running.current = true;
    setStarting(true);
    setError(null);
    command("restart_stopped_daemon", {})
      .then((started) => {
        if (!started) throw new Error("restart_stopped_daemon returned false");
        client.connect();
      })
      .catch((failure) => setError(failure instanceof Error ? failure.message : String(failure)))
      .finally(() => {
        running.current = false;
        setStarting(false);
      });
  }, [client, status]);

  return { starting, error, start };
}

/** `get_system` at once and every `everyMs` while the client is connected, with the last 30 CPU
 *  readings that were known. Answers that come after the poll stopped are dropped. */
export function useSystemInfo(client: DaemonClient, everyMs = 2000): { info: SystemInfo | null; cpuHistory: number[] } {
  const connected = useDaemon(client).status === "connected";
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [cpuHistory, setCpuHistory] = useState<number[]>([]);
  useEffect(() => {
    if (!connected) return;
    let live = true;
    const ask = () =>
      client.getSystem().then(
        (answer) => {
          if (!live) return;
          const next = answer as SystemInfo;
          setInfo(next);
          if (typeof next.cpu_pct === "number") setCpuHistory((values) => [...values, next.cpu_pct as number].slice(-30));
        },
        () => {},
      );
    void ask();
    const timer = setInterval(ask, everyMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [client, connected, everyMs]);
  return { info, cpuHistory };
}
