import { vi } from "vitest";
import { DaemonClient, type ClientOptions } from "../src/engine/client";
import { IpcTransport } from "../src/engine/transport";
import { installFakeShell } from "../src/testing/fakeShell";

/** Lets queued promise chains and zero-delay work run under fake timers. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 6; i++) await vi.advanceTimersByTimeAsync(0);
}

/** A fake shell with its engine and a client over the relay, not yet connected. */
export function engineSetup(options?: ClientOptions) {
  const shell = installFakeShell();
  const client = new DaemonClient(new IpcTransport(), options);
  return { shell, engine: shell.engine, client };
}

/** A client connected to the fake engine, with the first state received. */
export async function connected(options?: ClientOptions) {
  const setup = engineSetup(options);
  setup.client.connect();
  await settle();
  return setup;
}

/** The promise's failure message, or "resolved". */
export function outcome(promise: Promise<unknown>): Promise<string> {
  return promise.then(
    () => "resolved",
    (error: Error) => error.message,
  );
}
