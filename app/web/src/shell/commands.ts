import { shell, type Unlisten } from "./bridge";

// Every app command and app event the web UI uses, with its argument names and types. All calls go
// through `command` and `onAppEvent`, so a test can hold this table against the app's contract.

type Leaf =
  | "string"
  | "boolean"
  | "null"
  | "string|null"
  | "string[]"
  | "number"
  | "number | null"
  | "object"
  | "string | null"
  | "object | null"
  | "object[]"
  | "string | string[] | null"
  | '"installed" | "mountedDmg" | "translocated" | "other"'
  | '"moved" | "nothingToDo" | "needsConfirmation" | "failed"';
type Shape = Leaf | { readonly [field: string]: Leaf };

export const USED_COMMANDS = {
  ui_log: { args: { line: "string" }, answer: "null" },
  ui_ready: { args: {}, answer: "null" },
  quit_app: { args: {}, answer: "null" },
  ipc_socket_path: { args: {}, answer: "string" },
  ipc_connect: { args: { path: "string" }, answer: "null" },
  ipc_send: { args: { line: "string" }, answer: "null" },
  ipc_disconnect: { args: {}, answer: "null" },
  restart_stopped_daemon: { args: {}, answer: "boolean" },
  stage_duskline_media: { args: { relPath: "string" }, answer: "string" },
  prefetch_duskline_media: { args: { relPaths: "string[]" }, answer: "null" },
  // Account token, updates, crash reports, deep links.
  account_token_read: { args: {}, answer: "string | null" },
  account_token_write: { args: { token: "string" }, answer: "null" },
  account_token_clear: { args: {}, answer: "null" },
  crash_reports_dir: { args: {}, answer: "string" },
  "plugin:fs|read_text_file": { args: { path: "string" }, answer: "string" },
  // Library, watch folder, bundled files and the media cache.
  "plugin:dialog|open": { args: { options: "object | null" }, answer: "string | string[] | null" },
  "plugin:fs|read_dir": { args: { path: "string" }, answer: "object[]" },
  "plugin:fs|stat": {
    args: { path: "string" },
    answer: { size: "number", isFile: "boolean", isDirectory: "boolean", isSymlink: "boolean", mtimeMs: "number" },
  },
  "plugin:path|resolve_directory": { args: { directory: "string", path: "string" }, answer: "string" },
  import_to_library: { args: { src: "string" }, answer: "string" },
  media_cache_stats: { args: {}, answer: { bytes: "number", files: "number" } },
  media_cache_clear: { args: { keep: "string[]" }, answer: { bytes: "number", files: "number" } },
  "plugin:updater|check": { args: {}, answer: "object | null" },
  "plugin:updater|download_and_install": { args: { rid: "number" }, answer: "null" },
  "plugin:resources|close": { args: { rid: "number" }, answer: "null" },
  "plugin:process|restart": { args: {}, answer: "null" },
  prepare_daemon_for_update: { args: {}, answer: "null" },
  abort_daemon_update: { args: {}, answer: "null" },
  url_scheme_take_pending: { args: {}, answer: "string | null" },
  install_class: {
    args: {},
    answer: { class: '"installed" | "mountedDmg" | "translocated" | "other"', offer: "boolean", destination: "string", fromDmg: "boolean" },
  },
  move_to_applications: {
    args: { overwrite: "boolean" },
    answer: {
      status: '"moved" | "nothingToDo" | "needsConfirmation" | "failed"',
      destination: "string",
      warning: "string | null",
      error: "string | null",
    },
  },
} as const satisfies Record<string, { args: Record<string, Shape>; answer: Shape }>;

export const USED_EVENTS = {
  "ipc-data": "string",
  "ipc-closed": "null",
  "daemon://stopped": "null",
  "daemon://restarted": "null",
  "daemon://gave-up": "null",
  "kestara://window-shown": "null",
  "kestara://window-hidden": "null",
  "duskline-progress": { relPath: "string", downloadedBytes: "number", totalBytes: "number | null" },
  "kestara://url": "string",
  "updater://progress": "object",
  "kestara://drag-drop": { type: "string", paths: "string[]" },
} as const satisfies Record<string, Shape>;

type LeafValue<S extends Leaf> = S extends "string"
  ? string
  : S extends "boolean"
    ? boolean
    : S extends "null"
      ? null
      : S extends "string[]"
        ? string[]
        : S extends "number"
          ? number
          : S extends "number | null"
            ? number | null
            : S extends "object"
              ? Record<string, unknown>
              : S extends "object | null"
                ? Record<string, unknown> | null
                : S extends "object[]"
                  ? Record<string, unknown>[]
                  : S extends "string | string[] | null"
                    ? string | string[] | null
                    : string | null;
type ValueOf<S extends Shape> = S extends Leaf ? LeafValue<S> : { [K in keyof S]: S[K] extends Leaf ? LeafValue<S[K]> : never };

type Commands = typeof USED_COMMANDS;
export type CommandName = keyof Commands;
type ArgsOf<C extends CommandName> = { [K in keyof Commands[C]["args"]]: ValueOf<Commands[C]["args"][K] & Shape> };
type AnswerOf<C extends CommandName> = ValueOf<Commands[C]["answer"]>;
export type AppEvent = keyof typeof USED_EVENTS;
type PayloadOf<E extends AppEvent> = ValueOf<(typeof USED_EVENTS)[E]>;

export function command<C extends CommandName>(name: C, args: ArgsOf<C>): Promise<AnswerOf<C>> {
  return shell().invoke<AnswerOf<C>>(name, args);
}

export function onAppEvent<E extends AppEvent>(event: E, callback: (payload: PayloadOf<E>) => void): Unlisten {
  return shell().listen<PayloadOf<E>>(event, callback);
}
