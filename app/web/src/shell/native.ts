import type { Args, ShellBridge, Unlisten } from "./bridge";

// The object the desktop app injects before the page's scripts run. Its presence is the test for
// "inside the app".
interface InjectedShell {
  invoke(command: string, args: Args): Promise<unknown>;
  listen(event: string, callback: (event: { event: string; payload: unknown }) => void): Unlisten;
  convertFileSrc(path: string): string;
  /** The web service's origin the app chose (its compiled one or a local development service). */
  readonly serviceOrigin?: string;
}

declare global {
  interface Window {
    __KESTARA_SHELL__?: InjectedShell;
  }
}

export function nativeBridge(): ShellBridge | null {
  const injected = typeof window === "undefined" ? undefined : window.__KESTARA_SHELL__;
  if (!injected) return null;
  return {
    inApp: true,
    invoke: <T>(command: string, args: Args = {}) => injected.invoke(command, args) as Promise<T>,
    // The app hands listeners the whole event, {event, payload}; the web UI wants the payload.
    listen: <T>(event: string, callback: (payload: T) => void) =>
      injected.listen(event, (e) => callback(e.payload as T)),
    convertFileSrc: (path) => injected.convertFileSrc(path),
  };
}
