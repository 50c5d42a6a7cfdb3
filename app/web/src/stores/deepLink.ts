import { isDuskline, stageDuskline } from "../catalog/builtIn";
import type { DaemonClient } from "../engine/client";
import type { MediaKind } from "../engine/types";
import { mediaDlUrl, type CatalogItem } from "../service/catalog";
import { Store } from "./store";

// kestara:// and corvane:// links from other programs: parsed strictly, control links run as
// soon as the engine is connected, and an apply always asks the user first.

export const STOCK_HOSTS = [
  "pixabay.com",
  "images.pexels.com",
  "videos.pexels.com",
  "player.vimeo.com",
  "images.unsplash.com",
];
const SCHEMES = ["kestara://", "corvane://"];
const MAX_LINK = 2048;
const MAX_LOCAL_PATH = 1024;
const ID = /^[A-Za-z0-9:_-]{1,128}$/;
const VIEWS = ["catalog", "explore", "library", "scenes", "screens", "settings", "playlists"];
const FOCUS_COMMANDS = ["start", "stop", "pause", "skip"];
const FOCUS_MODES = ["discreet", "study"];
const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "heic", "tiff", "bmp", "apng", "avif"];
const CONTROL = /[\u0000-\u001f\u007f]/;

export type ApplyTarget =
  | { type: "id"; id: string }
  | { type: "localPath"; path: string }
  | { type: "remoteUrl"; url: string };

export type DeepLink =
  | { action: "next" | "previous" | "pause" | "resume" }
  | { action: "open" | "playlist" | "scene"; id: string }
  | { action: "focus"; command: "start"; mode: string }
  | { action: "focus"; command: "stop" | "pause" | "skip" }
  | { action: "view"; view: string }
  | { action: "apply"; target: ApplyTarget };

/** The query's pairs, values decoded by percent-escapes only ("+" stays a plus); none when an
 *  escape is malformed. */
function queryPairs(query: string): [string, string][] | null {
  try {
    return query.split("&").map((part) => {
      const eq = part.indexOf("=");
      const key = eq < 0 ? part : part.slice(0, eq);
      return [decodeURIComponent(key), eq < 0 ? "" : decodeURIComponent(part.slice(eq + 1))];
    });
  } catch {
    return null;
  }
}

function applySource(text: string, hosts: string[]): ApplyTarget | null {
  if (text === "" || CONTROL.test(text)) return null;
  if (text.startsWith("/")) {
    if (text.length > MAX_LOCAL_PATH) return null;
    const segments = text.slice(1).split("/");
    if (segments.some((s) => s === "" || s === "." || s === "..")) return null;
    return { type: "localPath", path: text };
  }
  if (!text.toLowerCase().startsWith("https://")) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username || url.password || url.port) return null;
  const host = url.hostname.toLowerCase();
  if (!hosts.some((allowed) => host === allowed || host.endsWith(`.${allowed}`))) return null;
  return { type: "remoteUrl", url: text };
}

export function parseDeepLink(text: unknown, hosts: string[] = STOCK_HOSTS): DeepLink | null {
  if (typeof text !== "string" || text === "" || text.length > MAX_LINK || CONTROL.test(text)) return null;
  const scheme = SCHEMES.find((s) => text.slice(0, s.length).toLowerCase() === s);
  if (!scheme) return null;
  const rest = text.slice(scheme.length);
  const q = rest.indexOf("?");
  const path = q < 0 ? rest : rest.slice(0, q);
  const query = q < 0 ? null : rest.slice(q + 1);
  if (/[#\\%]/.test(path) || (query !== null && /[#\\]/.test(query))) return null;
  const slash = path.indexOf("/");
  const rawAction = slash < 0 ? path : path.slice(0, slash);
  const tail = slash < 0 ? "" : path.slice(slash);
  if (/[@:]/.test(rawAction)) return null;
  const action = rawAction.toLowerCase();
  const idFromTail = () => (tail.startsWith("/") && ID.test(tail.slice(1)) ? tail.slice(1) : null);

  switch (action) {
    case "next":
    case "previous":
    case "pause":
    case "resume":
      return tail === "" && query === null ? { action } : null;
    case "open":
    case "playlist":
    case "scene": {
      const id = query === null ? idFromTail() : null;
      return id ? { action, id } : null;
    }
    case "focus": {
      if (tail === "") return null;
      const command = tail.slice(1).toLowerCase();
      if (!FOCUS_COMMANDS.includes(command)) return null;
      if (command !== "start") return query === null ? { action, command: command as "stop" | "pause" | "skip" } : null;
      if (query === null) return { action, command: "start", mode: "discreet" };
      const pairs = queryPairs(query);
      if (!pairs || pairs.length !== 1 || pairs[0][0] !== "mode") return null;
      const mode = pairs[0][1].toLowerCase();
      return FOCUS_MODES.includes(mode) ? { action, command: "start", mode } : null;
    }
    case "apply": {
      if (tail !== "") {
        const id = query === null ? idFromTail() : null;
        return id ? { action, target: { type: "id", id } } : null;
      }
      const url = queryPairs(query ?? "")?.find(([key]) => key === "url")?.[1];
      const target = url === undefined ? null : applySource(url, hosts);
      return target ? { action, target } : null;
    }
    case "view": {
      const view = query === null ? tail.slice(1).toLowerCase() : "";
      return VIEWS.includes(view) ? { action, view } : null;
    }
    default:
      return null;
  }
}

/** "Image" for a file name with an image extension (query cut), else "Video". */
export function kindOfName(name: string): MediaKind {
  const bare = name.split("?")[0];
  const dot = bare.lastIndexOf(".");
  const ext = dot < 0 ? "" : bare.slice(dot + 1).toLowerCase();
  return IMAGE_EXTENSIONS.includes(ext) ? "Image" : "Video";
}

/** The link users copy into automations. */
export function buildLink(path: string): string {
  return `corvane://${path.replace(/^\/+/, "")}`;
}

export const COPY_LINKS = [
  ["pause", "shortcuts.copyPause"],
  ["resume", "shortcuts.copyResume"],
  ["next", "shortcuts.copyNext"],
  ["previous", "shortcuts.copyPrevious"],
  ["scene/meeting", "shortcuts.copySceneMeeting"],
  ["scene/auto", "shortcuts.copySceneAuto"],
  ["focus/start", "shortcuts.copyFocusStart"],
  ["focus/start?mode=study", "shortcuts.copyFocusStudy"],
  ["focus/stop", "shortcuts.copyFocusStop"],
] as const;

export async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export interface DeepLinkHooks {
  onOpen(id: string): void;
  onView(view: string): void;
}

export interface DeepLinkState {
  phase: "ask" | "applying" | "error" | null;
  target: ApplyTarget | null;
}

type Engine = Pick<
  DaemonClient,
  | "next"
  | "previous"
  | "pause"
  | "resume"
  | "playlistActivate"
  | "setScene"
  | "timerStart"
  | "timerStop"
  | "timerPause"
  | "timerSkip"
  | "apply"
  | "applyUrl"
  | "whenConnected"
>;

/** The catalog item behind an id, or null when there is none. */
export type FetchCatalogItem = (id: string) => Promise<CatalogItem | null>;
/** The local file the engine plays for a built-in item. */
export type StageBuiltIn = (item: CatalogItem) => Promise<string>;

export class DeepLinkHandler extends Store<DeepLinkState> {
  constructor(
    private readonly engine: Engine,
    private readonly serviceBase: string,
    private readonly fetchItem: FetchCatalogItem,
    private readonly stage: StageBuiltIn = (item) => stageDuskline(item),
  ) {
    super({ phase: null, target: null });
  }

  handleUrl(text: string, hooks: DeepLinkHooks): void {
    const link = parseDeepLink(text);
    if (!link) {
      console.warn("kestara:// link ignored (malformed or not allowed)", text);
      return;
    }
    // A link may come before the first connection (the command line at start) or while the engine
    // restarts: it runs once the client is connected.
    const run = (name: string, call: () => Promise<unknown>) =>
      this.engine
        .whenConnected()
        .then(call)
        .catch((error: unknown) => console.warn(`kestara://${name} failed`, error));
    switch (link.action) {
      case "next":
      case "previous":
      case "pause":
      case "resume":
        return void run(link.action, () => this.engine[link.action]());
      case "playlist":
        return void run("playlist", () => this.engine.playlistActivate(link.id));
      case "scene": {
        const none = ["none", "auto"].includes(link.id.toLowerCase());
        return void run("scene", () => this.engine.setScene(none ? null : link.id));
      }
      case "focus":
        if (link.command === "start") return void run("focus", () => this.engine.timerStart(link.mode));
        return void run("focus", () =>
          ({ stop: this.engine.timerStop, pause: this.engine.timerPause, skip: this.engine.timerSkip })[link.command](),
        );
      case "open":
        return hooks.onOpen(link.id);
      case "view":
        return hooks.onView(link.view);
      case "apply":
        if (this.snapshot().phase === "applying") return;
        this.set({ phase: "ask", target: link.target });
    }
  }

  confirm = async (): Promise<void> => {
    const { phase, target } = this.snapshot();
    if (phase !== "ask" || !target) return;
    this.set({ phase: "applying", target });
    try {
      await this.engine.whenConnected();
      await this.applyTarget(target);
      this.set({ phase: null, target: null });
    } catch (error) {
      console.warn("kestara://apply failed", error);
      this.set({ phase: "error", target });
    }
  };

  cancel = (): void => {
    if (this.snapshot().phase === "applying") return;
    this.set({ phase: null, target: null });
  };

  private async applyTarget(target: ApplyTarget): Promise<unknown> {
    const dl = (key: "loop" | "src", value: string) =>
      mediaDlUrl(key === "loop" ? { loop: value } : { src: value }, this.serviceBase);
    switch (target.type) {
      case "localPath":
        return this.engine.apply({ path: target.path, kind: kindOfName(target.path) }, []);
      case "id": {
        const item = await this.fetchItem(target.id);
        if (!item) throw new Error(`catalog item not found: ${target.id}`);
        // Built-in items are staged by the app and applied by path, like the apply flow does.
        if (isDuskline(item)) return this.engine.apply({ path: await this.stage(item), kind: item.kind }, []);
        // A still has no loop encoding: it downloads as itself.
        if (item.kind === "Image")
          return this.engine.applyUrl(dl("src", new URL(item.mediaUrl, this.serviceBase).toString()), "Image", [], target.id);
        return this.engine.applyUrl(dl("loop", target.id), "Video", [], target.id);
      }
      case "remoteUrl": {
        const url = new URL(target.url);
        const name = url.pathname.split("/").pop() ?? "";
        return this.engine.applyUrl(dl("src", target.url), kindOfName(name), [], url.hostname);
      }
    }
  }
}
