import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useDaemon, useEngineStarter, useStoppedEngineListener } from "../src/engine/hooks";
import { connected, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});

function useStarter(client: Parameters<typeof useDaemon>[0]) {
  const { status } = useDaemon(client);
  useStoppedEngineListener(client);
  return { status, ...useEngineStarter(client, status) };
}

describe("engine starter", () => {
  it("stops on daemon://stopped, starts the engine and connects again", async () => {
    const { shell, client } = await connected();
    const { result } = renderHook(() => useStarter(client));
    act(() => shell.emit("daemon://stopped", null));
    expect(result.current.status).toBe("stopped");
    await act(async () => {
      result.current.start();
      await settle();
    });
    expect(shell.commandsNamed("restart_stopped_daemon")).toHaveLength(1);
    expect(result.current).toMatchObject({ status: "connected", starting: false, error: null });
  });

  it("reports a false answer and clears the error once connected", async () => {
    const { shell, client } = await connected();
    shell.answer("restart_stopped_daemon", false);
    const { result } = renderHook(() => useStarter(client));
    act(() => client.engineStopped());
    await act(async () => {
      result.current.start();
      await settle();
    });
    expect(result.current).toMatchObject({ status: "stopped", error: "restart_stopped_daemon returned false" });
    await act(async () => {
      client.connect();
      await settle();
    });
    expect(result.current.error).toBeNull();
  });

  it("does nothing unless the engine is stopped", async () => {
    const { shell, client } = await connected();
    const { result } = renderHook(() => useStarter(client));
    act(() => result.current.start());
    expect(shell.commandsNamed("restart_stopped_daemon")).toHaveLength(0);
  });
});
