import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { command, onAppEvent } from "../shell/commands";
import type { DaemonClient } from "./client";
import type { ClientStatus, Snapshot } from "./types";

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
