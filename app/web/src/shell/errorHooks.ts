import { logUiError } from "./log";

/** Uncaught errors and unhandled rejections go to the UI log and are otherwise ignored. */
export function installErrorHooks(win: Window): void {
  win.addEventListener("error", (event) => logUiError("window", event.error ?? event.message));
  win.addEventListener("unhandledrejection", (event) => logUiError("promise", event.reason));
}
