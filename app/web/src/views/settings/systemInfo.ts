import { useEffect, useState } from "react";
import type { DaemonClient } from "../../engine/client";

export interface SystemInfo {
  cpu_pct?: number | null;
  ram_mb?: number | null;
  engine?: string;
  screens?: { id?: string; name?: string; width_px?: number; height_px?: number; scale?: number; refresh_hz?: number }[];
}

/** `get_system` every `periodMs` while connected, with the last 30 CPU readings that were known. */
export function useSystemInfo(client: DaemonClient, connected: boolean, periodMs = 2000): { info: SystemInfo | null; cpu: number[] } {
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [cpu, setCpu] = useState<number[]>([]);
  useEffect(() => {
    if (!connected) return;
    let live = true;
    const ask = () =>
      client.getSystem().then(
        (answer) => {
          if (!live) return;
          const next = answer as SystemInfo;
          setInfo(next);
          if (typeof next.cpu_pct === "number") setCpu((values) => [...values, next.cpu_pct as number].slice(-30));
        },
        () => {},
      );
    void ask();
    const timer = setInterval(ask, periodMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [client, connected, periodMs]);
  return { info, cpu };
}
