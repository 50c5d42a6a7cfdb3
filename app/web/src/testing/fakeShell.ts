import { setShell, type Args, type ShellBridge, type Unlisten } from "../shell/bridge";
import { contract, matchesShape, refusal } from "./contract";
import { FakeEngine } from "./fakeEngine";

// A scripted desktop app for tests and the preview page: it answers the app's commands as the
// contract declares them, fails them on request, emits app events, records `ui_log` lines and
// relays `ipc_*` to an in-memory engine.

type Answer = unknown | ((args: Args) => unknown);

export const ENGINE_SOCKET = "/run/user/1000/kestara/kestarad.sock";
export const CRASH_REPORTS_DIR = "/home/someone/.local/state/kestara/crash-reports";

export class FakeShell implements ShellBridge {
  readonly inApp = true;
  readonly engine = new FakeEngine();
  /** Every command call in order. */
  readonly calls: { command: string; args: Args }[] = [];
  /** The `ui_log` lines. */
  readonly uiLog: string[] = [];
  /** Answers that left the contract's declared shapes; a test fails when any is left. */
  readonly violations: string[] = [];
  /** The app's account-token file: null when absent. */
  accountToken: string | null = null;
  /** Text files the fs commands read, by path, with their modification times (ms). */
  readonly files = new Map<string, string>();
  readonly fileTimes = new Map<string, number>();
  private readonly answers = new Map<string, (args: Args) => Promise<unknown>>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor() {
    this.engine.attach(
      (chunk) => this.emit("ipc-data", chunk),
      () => this.emit("ipc-closed", null),
    );
    this.answer("ui_log", (args: Args) => {
      this.uiLog.push(args.line as string);
      return null;
    });
    this.answer("ui_ready", null);
    this.answer("quit_app", () => {
      this.emit("kestara://window-hidden", null);
      return null;
    });
    this.answer("install_class", { class: "other", offer: false, destination: "", fromDmg: false });
    this.answer("ipc_socket_path", ENGINE_SOCKET);
    this.answer("ipc_connect", ({ path }: Args) => {
      if (path !== ENGINE_SOCKET) throw "ipc: only the engine socket can be connected";
      if (!this.engine.running) throw "Connection refused";
      this.engine.connect();
      return null;
    });
    this.answer("ipc_send", ({ line }: Args) => {
      if (!this.engine.connected) throw "ipc: not connected";
      if (this.engine.closed) throw "Broken pipe";
      this.engine.receive(line as string);
      return null;
    });
    this.answer("ipc_disconnect", () => {
      this.engine.disconnect();
      return null;
    });
    this.answer("restart_stopped_daemon", true);
    this.answer("url_scheme_take_pending", null);
    // An empty media cache and file system until a test says otherwise.
    this.answer("media_cache_stats", { bytes: 0, files: 0 });
    this.answer("media_cache_clear", { bytes: 0, files: 0 });
    this.answer("plugin:fs|read_dir", []);
    this.fail("plugin:fs|stat", "stat failed: No such file or directory");
    this.answer("account_token_read", () => this.accountToken);
    this.answer("account_token_write", ({ token }: Args) => {
      const text = token as string;
      if (!/^[\x20-\x7e]{1,4096}$/.test(text)) throw "invalid token";
      this.accountToken = text;
      return null;
    });
    this.answer("account_token_clear", () => {
      this.accountToken = null;
      return null;
    });
    this.answer("crash_reports_dir", CRASH_REPORTS_DIR);
    this.answer("plugin:fs|read_text_file", ({ path }: Args) => {
      const text = this.files.get(path as string);
      if (text === undefined) throw "read_text_file failed: No such file or directory";
      return text;
    });
    this.answer("plugin:fs|read_dir", ({ path }: Args) => {
      const prefix = `${path as string}/`;
      const names = [...this.files.keys()].filter((p) => p.startsWith(prefix) && !p.slice(prefix.length).includes("/"));
      if (names.length === 0) throw "read_dir failed: No such file or directory";
      return names.map((p) => ({ name: p.slice(prefix.length), isFile: true, isDirectory: false, isSymlink: false }));
    });
    this.answer("plugin:fs|stat", ({ path }: Args) => {
      const text = this.files.get(path as string);
      if (text === undefined) throw "stat failed: No such file or directory";
      return { size: text.length, isFile: true, isDirectory: false, isSymlink: false, mtimeMs: this.fileTimes.get(path as string) ?? 0 };
    });
    this.answer("plugin:updater|check", null);
  }

  /** Sets the answer of a command: a value, or a function of the arguments that may throw the
   *  error text. */
  answer(command: string, answer: Answer): void {
    this.answers.set(command, async (args) => (typeof answer === "function" ? answer(args) : answer));
  }

  /** Makes a command fail with the given text. */
  fail(command: string, text: string): void {
    this.answers.set(command, () => Promise.reject(text));
  }

  /** Makes a command never answer. */
  hang(command: string): void {
    this.answers.set(command, () => new Promise(() => {}));
  }

  emit(event: string, payload: unknown): void {
    const declared = contract.events[event];
    if (declared === undefined) this.violations.push(`event ${event} is not in the contract`);
    else if (!matchesShape(payload, declared)) this.violations.push(`event ${event} payload ${JSON.stringify(payload)}`);
    for (const callback of [...(this.listeners.get(event) ?? [])]) callback(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  commandsNamed(command: string): Args[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  invoke<T>(command: string, args: Args = {}): Promise<T> {
    this.calls.push({ command, args });
    const refused = refusal(command, args);
    if (refused) return Promise.reject(refused);
    const run = this.answers.get(command) ?? (async () => null);
    return run(args).then((value) => {
      const declared = contract.commands[command].answer;
      if (!matchesShape(value, declared)) this.violations.push(`${command} answered ${JSON.stringify(value)}`);
      return value as T;
    });
  }

  listen<T>(event: string, callback: (payload: T) => void): Unlisten {
    if (!(event in contract.events)) this.violations.push(`listened to ${event}, which is not in the contract`);
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const entry = callback as (payload: unknown) => void;
    set.add(entry);
    return () => set.delete(entry);
  }

  convertFileSrc(path: string): string {
    return `http://127.0.0.1:1/asset${encodeURI(path)}`;
  }
}

let installed: FakeShell | null = null;

/** A fresh fake shell as the page's bridge. */
export function installFakeShell(): FakeShell {
  installed = new FakeShell();
  setShell(installed);
  return installed;
}

export function installedFakeShell(): FakeShell | null {
  return installed;
}

export function uninstallFakeShell(): void {
  installed = null;
  setShell(null);
}
