import { nativeBridge } from "./native";

// The one road from the web UI to the desktop app: named commands, app events and the conversion of
// local paths into URLs the page may load. Inside the app the bridge is the object the app injects
// (see native.ts); outside it every command fails and no event ever arrives.

export type Unlisten = () => void;
export type Args = Record<string, unknown>;

export interface ShellBridge {
  /** True inside the desktop app (or its development bridge). */
  readonly inApp: boolean;
  /** Runs an app or module command; rejects with the app's error text. */
  invoke<T = unknown>(command: string, args?: Args): Promise<T>;
  /** Listens to an app event; the remover is returned at once, before any event can arrive. */
  listen<T = unknown>(event: string, callback: (payload: T) => void): Unlisten;
  /** The URL under which the page may load a local file. */
  convertFileSrc(path: string): string;
}

export const OUTSIDE_APP_ERROR = "not running inside the desktop app";

const outsideApp: ShellBridge = {
  inApp: false,
  invoke: () => Promise.reject(OUTSIDE_APP_ERROR),
  listen: () => () => {},
  convertFileSrc: (path) => path,
};

let current: ShellBridge | null = null;

export function shell(): ShellBridge {
  current ??= nativeBridge() ?? outsideApp;
  return current;
}

/** Replaces the bridge: the fake shell of the tests and the preview page use it. */
export function setShell(bridge: ShellBridge | null): void {
  current = bridge;
}

