// The world of a Chromium end-to-end test: kestara-ui's dev bridge in a folder of its own (the app
// placed there with kestarad-sim beside it as `kestarad`, its own HOME and a 0700
// XDG_RUNTIME_DIR), Debian's Chromium driven by playwright-core, and the engine's two sockets.
// Every wait is bounded.
import { type ChildProcess, spawn, spawnSync } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { type Browser, type BrowserContext, type Page, chromium } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, inject } from "vitest";

export const TOKEN = "0123456789abcdef0123456789abcdef";
export const ARTIFACTS = process.env.KESTARA_WEB_ARTIFACTS ?? join(tmpdir(), "kestara-web-artifacts");
const BIN = process.env.KESTARA_BIN_DIR;
export const SHARED_MEDIA = join(BIN ?? "", "..", "service-test-media");
mkdirSync(ARTIFACTS, { recursive: true });

/** Polls `check` until it gives a truthy value; fails after `ms`. */
export async function waitFor<T>(check: () => T | Promise<T>, what: string, ms = 15_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** A hard link where the file system allows, else a copy: either way a process started from `dst`
 *  names `dst` as its executable, and a large binary is not written again for every test. */
function place(src: string, dst: string): void {
  try {
    linkSync(src, dst);
  } catch {
    copyFileSync(src, dst);
  }
}

export class World {
  readonly tmp = mkdtempSync(join(tmpdir(), "kestara-web-e2e-"));
  readonly bin = join(this.tmp, "bin");
  readonly home = join(this.tmp, "home");
  readonly runtime = join(this.tmp, "rt");
  readonly engine = join(this.bin, "kestarad");
  readonly socket = join(this.runtime, "kestarad.sock");
  readonly dataDir = join(this.home, ".local", "share", "kestara");
  private app: ChildProcess | null = null;
  private sim: ChildProcess | null = null;
  private service: ChildProcess | null = null;
  /** More environment for the app and the engine, set before they start. */
  extraEnv: Record<string, string> = {};
  /** The web service's origin once `startService` ran; the app is pointed at it. */
  serviceOrigin = "";
  /** The service's access log so far, one "<method> <path> <status> ..." line a request. */
  readonly serviceLog: string[] = [];
  pageUrl = "";
  assetsUrl = "";

  constructor() {
    if (!BIN) throw new Error("KESTARA_BIN_DIR is not set: run the test through ctest");
    mkdirSync(this.bin);
    mkdirSync(this.home);
    mkdirSync(this.runtime, { mode: 0o700 });
    place(join(BIN, "kestara-ui"), join(this.bin, "kestara-ui"));
    place(join(BIN, "kestarad-sim"), this.engine);
  }

  env(): NodeJS.ProcessEnv {
    const env: NodeJS.ProcessEnv = { ...process.env, HOME: this.home, XDG_RUNTIME_DIR: this.runtime,
      KESTARA_DEV_BRIDGE_TOKEN: TOKEN, KESTARA_UI_LOG: join(this.tmp, "ui.log") };
    if (this.serviceOrigin) env.KESTARA_SERVICE_ORIGIN = this.serviceOrigin;
    Object.assign(env, this.extraEnv);
    // Folders follow HOME; downloads reach the test's own servers, never through a proxy.
    for (const k of ["XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "KESTARA_DAEMON_PATH",
      "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
      "CURL_CA_BUNDLE"])
      delete env[k];
    return env;
  }

  /** kestarad-sim serving the engine socket with a control socket for the test, started before
   *  the app so that the app finds it serving. */
  async startSimulator(args: string[] = []): Promise<string> {
    const control = join(this.runtime, "sim-control.sock");
    this.sim = spawn(join(BIN!, "kestarad-sim"), ["--socket", this.socket, "--control", control, ...args],
      { env: this.env(), stdio: "ignore" });
    await waitFor(() => this.engineServing(), "the simulator's socket");
    return control;
  }

  /** The product's web service on a free port with placeholder built-in media; its origin comes
   *  from its first line. */
  async startService(first?: { media: string; env: Record<string, string> }): Promise<void> {
    // One seed media folder per build tree, shared with the service's own tests: made once. A
    // first start (`first`) has a media folder of its own and comes back while it still grows.
    const service = spawn(join(BIN!, "corvane-service"),
      ["--listen", "127.0.0.1:0", "--data", join(this.tmp, "service"), "--media", first?.media ?? SHARED_MEDIA, "--placeholder-duskline"],
      { env: { ...this.env(), ...first?.env }, stdio: ["ignore", "pipe", "pipe"] });
    this.service = service;
    createInterface({ input: service.stderr! }).on("line", (line) => this.serviceLog.push(line));
    const line = await firstLine(service, "corvane-service", 150_000);
    const m = line.match(/listening on (?:http:\/\/)?(127\.0\.0\.1:\d+)/);
    if (!m) throw new Error(`unexpected first line: ${line}`);
    this.serviceOrigin = `http://${m[1]}`;
    // A first start makes the seed media after it listens, and its catalog grows until they are made.
    while (!first && !(await (await fetch(`${this.serviceOrigin}/healthz`)).json()).seed.done)
      await new Promise((resolve) => setTimeout(resolve, 250));
  }

  /** Takes the web service down (the origin stays: requests to it are refused). */
  stopService(): void {
    if (this.service && this.service.exitCode === null) this.service.kill("SIGKILL");
  }

  /** The app as the dev bridge; `args` follow on its command line (links given at start). */
  async startBridge(args: string[] = []): Promise<void> {
    this.app = spawn(join(this.bin, "kestara-ui"), ["--dev-bridge", ...args], { env: this.env(), stdio: ["ignore", "pipe", "inherit"] });
    const line = await firstLine(this.app, "kestara-ui", 45_000);
    const m = line.match(/dev bridge (http:\/\/127\.0\.0\.1:\d+)\/ assets (http:\/\/127\.0\.0\.1:\d+)\//);
    if (!m) throw new Error(`unexpected first line: ${line}`);
    [, this.pageUrl, this.assetsUrl] = m;
  }

  /** The page inside the app: the bridge's script before the module. */
  get appUrl(): string {
    return `${this.pageUrl}/${TOKEN}/`;
  }

  async post(path: string, body: unknown): Promise<unknown> {
    const response = await fetch(`${this.pageUrl}/${TOKEN}/${path}`, { method: "POST", body: JSON.stringify(body) });
    return response.json();
  }

  /** A second start of the app with `link` on its command line: it hands the link to the running
   *  app and ends; answers its exit status. */
  forward(link: string): number | null {
    const env = { ...this.env(), DISPLAY: "", WAYLAND_DISPLAY: "" };
    return spawnSync(join(this.bin, "kestara-ui"), [link], { env, timeout: 45_000 }).status;
  }

  /** An app event, through the bridge's test control. */
  emit(event: string, payload: unknown = null): Promise<unknown> {
    return this.post("__test/emit", { event, payload });
  }

  engineServing(): boolean {
    return readdirSync(this.runtime).includes("kestarad.sock");
  }

  /** Processes running this world's copy of the engine. */
  enginePids(): number[] {
    return readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number).filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === this.engine;
      } catch {
        return false;
      }
    });
  }

  panelLanguage(): string | undefined {
    try {
      return (JSON.parse(readFileSync(join(this.dataDir, "panel_ui.json"), "utf8")) as { language?: string }).language;
    } catch {
      return undefined;
    }
  }

  stop(): void {
    for (const child of [this.app, this.sim, this.service]) if (child && child.exitCode === null) child.kill("SIGKILL");
    for (const pid of this.enginePids()) process.kill(pid, "SIGKILL");
    rmSync(this.tmp, { recursive: true, force: true });
  }
}

/** The first line a child writes on its stdout; fails when it ends or stays silent too long. */
function firstLine(child: ChildProcess, name: string, ms = 15_000): Promise<string> {
  return Promise.race([
    new Promise<string>((resolve) => createInterface({ input: child.stdout! }).once("line", resolve)),
    new Promise<string>((_, reject) => child.once("exit", (code) => reject(new Error(`${name} ended with ${code}`)))),
    new Promise<string>((_, reject) => setTimeout(() => reject(new Error(`${name} did not start`)), ms)),
  ]);
}

/** One line sent on a fresh connection to a Unix socket, and the first line that comes back
 *  (event lines skipped when asked). */
export function exchange(path: string, line: string, skipEvents = true): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = connect(path);
    let buffer = "";
    const timer = setTimeout(() => done(new Error(`no answer from ${path} to ${line}`)), 10_000);
    const done = (error: Error | null, value?: string) => {
      clearTimeout(timer);
      socket.destroy();
      if (error) reject(error);
      else resolve(value!);
    };
    socket.on("error", (error) => done(error));
    socket.on("data", (chunk) => {
      buffer += chunk.toString("utf8");
      let at;
      while ((at = buffer.indexOf("\n")) >= 0) {
        const got = buffer.slice(0, at);
        buffer = buffer.slice(at + 1);
        if (!(skipEvents && got.startsWith('{"method":"event"'))) return done(null, got);
      }
    });
    socket.write(line + "\n");
  });
}

/** The first event line the engine at `path` sends after `trigger` ran on an open connection. The
 *  trigger waits for a first reply on that connection: by then the engine counts it among the
 *  listeners of its broadcasts. */
export function nextEvent(path: string, trigger: () => Promise<unknown>): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = connect(path);
    let buffer = "";
    let triggered = false;
    const timer = setTimeout(() => done(new Error(`no event from ${path}`)), 10_000);
    const done = (error: Error | null, line?: string) => {
      clearTimeout(timer);
      socket.destroy();
      if (error) reject(error);
      else resolve(line!);
    };
    socket.on("error", (error) => done(error));
    socket.on("connect", () => socket.write('{"id":0,"method":"get_state"}\n'));
    socket.on("data", (chunk) => {
      buffer += chunk.toString("utf8");
      const lines = buffer.split("\n").slice(0, -1);
      if (!triggered) {
        const replied = lines.findIndex((l) => l.startsWith('{"id":0,'));
        if (replied < 0) return;
        triggered = true;
        buffer = buffer.split("\n").slice(replied + 1).join("\n");
        trigger().catch((error) => done(error));
        return;
      }
      const line = lines.find((l) => l.startsWith('{"method":"event"'));
      if (line !== undefined) done(null, line);
    });
  });
}

/** A connection to the run's browser (e2e/browser-server.ts). */
export function connectBrowser(): Promise<Browser> {
  return chromium.connect(inject("browserEndpoint"));
}

export interface Shared {
  browser: Browser;
  world: World;
  /** The simulator's control socket, when the file asked for one. */
  control: string;
  /** A fresh profile on the app's page, closed after the test once it is shown to have reported no
   *  policy violation or uncaught error. */
  open(options?: PageOptions, url?: string): Promise<Opened>;
}

/** The run's browser and one dev bridge shared by every test of a file, ready once `beforeAll`
 *  ran; with `simulator`, a kestarad-sim with its control socket serves the engine socket first.
 *  With `screenshots`, each test's last page is saved under that name and the test's. */
export function shareBrowserAndBridge(
  options: {
    simulator?: boolean;
    simulatorArgs?: string[];
    service?: boolean;
    screenshots?: string;
    /** Environment for the app and the engine, from the world's folders. */
    env?: (world: World) => Record<string, string>;
  } = {},
): Shared {
  const pages: Opened[] = [];
  const shared: Shared = {
    control: "",
    async open(pageOptions, url) {
      const opened = await openPage(shared.browser, url ?? shared.world.appUrl, pageOptions);
      pages.push(opened);
      return opened;
    },
  } as Shared;
  beforeAll(async () => {
    shared.browser = await connectBrowser();
    shared.world = new World();
    shared.world.extraEnv = options.env?.(shared.world) ?? {};
    if (options.service) await shared.world.startService();
    if (options.simulator) shared.control = await shared.world.startSimulator(options.simulatorArgs);
    await shared.world.startBridge();
    // The first service start of a build tree makes its seed media.
  }, options.service ? 300_000 : undefined);
  afterEach(async () => {
    const last = pages.at(-1);
    if (options.screenshots && last && !last.page.isClosed()) {
      const name = `${options.screenshots}-${expect.getState().currentTestName?.replace(/\W+/g, "-")}.png`;
      await last.page.screenshot({ path: join(ARTIFACTS, name) });
    }
    for (const opened of pages.splice(0)) {
      expect(opened.problems).toEqual([]);
      await opened.context.close();
    }
  });
  afterAll(async () => {
    await shared.browser?.close();
    shared.world?.stop();
  });
  return shared;
}

export interface Opened {
  context: BrowserContext;
  page: Page;
  /** Policy violations and uncaught errors the page reported. */
  problems: string[];
}

export interface PageOptions {
  storage?: Record<string, string>;
  /** Shows the first-start onboarding; every other page starts as onboarded. */
  firstStart?: boolean;
  /** Runs in every document of the profile before the page's own scripts. */
  init?: () => void;
  colorScheme?: "light" | "dark";
  locale?: string;
}

/** A fresh profile at 1120×720 with reduced motion, local storage seeded before the first load. */
export async function openPage(browser: Browser, url: string, options: PageOptions = {}): Promise<Opened> {
  const context = await browser.newContext({ viewport: { width: 1120, height: 720 }, reducedMotion: "reduce",
    colorScheme: options.colorScheme ?? "dark", locale: options.locale ?? "en-US" });
  context.setDefaultTimeout(15_000);
  const storage = { ...(options.firstStart ? {} : { "kestara.onboarded": "1" }), ...options.storage };
  if (Object.keys(storage).length)
    await context.addInitScript((seed) => {
      try {
        if (sessionStorage.getItem("e2e-seeded")) return;
        for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
        sessionStorage.setItem("e2e-seeded", "1");
      } catch {
        // A document without storage (an opaque origin) has nothing to seed.
      }
    }, storage);
  if (options.init) await context.addInitScript(options.init);
  const problems: string[] = [];
  await context.exposeFunction("__e2eViolation", (text: string) => problems.push(text));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      (window as unknown as { __e2eViolation(t: string): void }).__e2eViolation(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.goto(url);
  return { context, page, problems };
}
