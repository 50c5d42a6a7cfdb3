import { command } from "./commands";

const MAX_TEXT = 280;

/** The text of a logged error: "Name: message" for errors, strings unchanged, the rest as strings. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return typeof error === "string" ? error : String(error);
}

/** One line of text of at most 280 characters, cut between code points. */
export function oneLine(text: string): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return Array.from(flat).slice(0, MAX_TEXT).join("");
}

/** Sends "<time> ui_error [<source>] <text>" to the app's UI log; a failure to log is dropped. */
export function logUiError(source: string, error: unknown): void {
  const line = `${new Date().toISOString()} ui_error [${source}] ${oneLine(errorText(error))}`;
  try {
    command("ui_log", { line }).catch(() => {});
  } catch {
    // A bridge that throws instead of rejecting must not bring the logger back through the
    // window's error hooks.
  }
}
