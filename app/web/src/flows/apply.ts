import { isDuskline, prefetchDuskline, stageDuskline } from "../catalog/builtIn";
import { localizedTitle } from "../catalog/presentation";
import type { DaemonClient } from "../engine/client";
import type { EngineState, WallpaperItem } from "../engine/types";
import type { Translate } from "../i18n/i18n";
import {
  catalogDownloadUrl,
  largestScreenShape,
  pickBatteryRendition,
  pickRendition,
  windowScreenShape,
  type CatalogItem,
  type ScreenShape,
} from "../service/catalog";
import { command } from "../shell/commands";
import { readPref } from "../shell/storage";
import { Store } from "../stores/store";
import { loadScreenChoices, systemScreens, type ScreenChoice } from "../views/detail/screens";
import { downloadPercent, downloadViaDaemon, type DownloadWaitOptions } from "./downloadViaDaemon";
import { qualityChoice, sourceLinkFor, type LastApplied, type QualityChoice } from "./quality";
import { TryOn } from "./tryOn";

// Applying a catalog item for every view: built-in items are staged by the app and applied by
// path, web items are downloaded (and applied) by the engine; progress per item, the screen
// choice before it, the try-on and the quality switch.

export interface ApplyProgress {
  phase: "applying" | "downloading";
  percent: number | null;
}

export type ApplyResult = boolean | "cancelled";

export class ProgressStore extends Store<Readonly<Record<string, ApplyProgress>>> {
  constructor() {
    super({});
  }

  update(id: string, next: ApplyProgress | null): void {
    const all = this.snapshot();
    const now = all[id];
    if (next === null) {
      if (!now) return;
      const { [id]: _gone, ...rest } = all;
      void _gone;
      this.set(rest);
    } else if (!now || now.phase !== next.phase || now.percent !== next.percent) this.set({ ...all, [id]: next });
  }
}

export interface Notice {
  message: string;
  tone: "error" | "info";
}

/** How long a notice stays unless closed or replaced. */
export const NOTICE_MS = 5_000;

/** The notice toast: each notice replaces the one before and goes after its own 5 s. */
export class NoticeStore extends Store<Notice | null> {
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor() {
    super(null);
  }
  show(notice: Notice | null): void {
    clearTimeout(this.timer);
    this.timer = notice ? setTimeout(() => this.show(null), NOTICE_MS) : undefined;
    this.set(notice);
  }
}

export class TextStore extends Store<string | null> {
  constructor() {
    super(null);
  }
  put(text: string | null): void {
    if (text !== this.snapshot()) this.set(text);
  }
}

/** The last catalog item the engine downloaded for this window (the now-playing title and the
 *  quality switch read it). */
export class AppliedStore extends Store<LastApplied | null> {
  constructor() {
    super(null);
  }
  put(record: LastApplied): void {
    this.set(record);
  }
}

export interface ScreenPickRequest {
  title: string;
  item?: CatalogItem;
  local?: WallpaperItem;
  screens: ScreenChoice[];
  resolve(screens: string[] | null): void;
}

export class PickStore extends Store<ScreenPickRequest | null> {
  constructor() {
    super(null);
  }
  open(request: ScreenPickRequest | null): void {
    this.set(request);
  }
}

export interface ApplyFlowOptions {
  /** Text lookup of the interface's language; read on every use. */
  i18n(): { t: Translate; lang: string };
  /** Called after every successful apply (the applied history). */
  onApplied?(item: CatalogItem): void;
  download?: DownloadWaitOptions;
}

function message(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : "";
}

/** The text after the last "/" or "\". */
function lastSegment(text: string): string {
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
}

export class ApplyFlow {
  readonly progress = new ProgressStore();
  readonly notice = new NoticeStore();
  /** The detail page's error text of the last failed apply. */
  readonly detailError = new TextStore();
  readonly pick = new PickStore();
  readonly tryOn: TryOn;
  readonly applied = new AppliedStore();
  private lastChoice: QualityChoice;

  constructor(
    private readonly client: DaemonClient,
    private readonly options: ApplyFlowOptions,
  ) {
    this.tryOn = new TryOn(client);
    this.lastChoice = qualityChoice(client.getSnapshot().state);
  }

  private get connected(): boolean {
    return this.client.getSnapshot().status === "connected";
  }

  /** Applies one item to the given screens (none: every screen); never fails. */
  applyCatalogItem = async (item: CatalogItem, screens: string[] = []): Promise<boolean> =>
    (await this.applyItem(item, screens)) !== null;

  /** Applies one item; answers the file the engine received, or null when the apply failed. */
  private applyItem = async (item: CatalogItem, screens: string[]): Promise<string | null> => {
    const { t, lang } = this.options.i18n();
    this.notice.show(null);
    this.detailError.put(null);
    this.progress.update(item.id, { phase: "applying", percent: null });
    const title = localizedTitle(item, lang) || item.id;
    const logName = lastSegment(title);
    const downloading = (downloaded: number, total: number | null | undefined) =>
      this.progress.update(item.id, { phase: "downloading", percent: downloadPercent(downloaded, total, item.sizeBytes) });
    try {
      let path: string;
      if (isDuskline(item)) {
        path = await stageDuskline(item, undefined, (p) => downloading(p.downloadedBytes, p.totalBytes));
        this.progress.update(item.id, { phase: "applying", percent: null });
        const reply = (await this.client.apply({ path, kind: item.kind }, screens)) as { applied?: boolean; error?: string };
        if (reply?.applied !== true) throw new Error(reply?.error || "apply did not take effect");
      } else {
        const system = systemScreens(await this.client.getSystem().catch(() => null));
        const targets = screens.length > 0 ? system.filter((s) => screens.includes(s.id)) : system;
        const shape = largestScreenShape(targets) ?? windowScreenShape();
        const choice = qualityChoice(this.client.getSnapshot().state);
        const { source, download } = this.links(item, choice, shape);
        path = await downloadViaDaemon(this.client, download, item.kind, screens, title, {
          ...this.options.download,
          onProgress: (p) => downloading(p.downloadedBytes, p.totalBytes),
        });
        this.progress.update(item.id, { phase: "applying", percent: null });
        const shown = screens.length > 0 ? screens : system.map((s) => s.id);
        this.applied.put({ item, path, url: source, choice, shape, screens: shown });
      }
      this.options.onApplied?.(item);
      this.log(`applied ${logName}`);
      this.tryOn.clear();
      const playback = this.client.getSnapshot().state?.playback;
      if (playback !== undefined && playback !== "Active") this.notice.show({ message: t("apply.pausedToast"), tone: "info" });
      return path;
    } catch (failure) {
      const cause = message(failure);
      this.log(`failed ${logName}: ${cause}`);
      const offline = !this.connected || cause.includes("ipc: daemon disconnected");
      const text = offline
        ? t("playlists.offline")
        : cause
          ? t("apply.errorToast", { name: title, cause })
          : t("detail.errorHintConnected");
      this.detailError.put(text);
      this.notice.show({ message: !offline && !cause ? t("home.applyError") : text, tone: "error" });
      return null;
    } finally {
      this.progress.update(item.id, null);
    }
  };

  /** The source link and the download link of an item for a quality choice and a screen. */
  private links(item: CatalogItem, choice: QualityChoice, shape: ScreenShape | undefined) {
    const battery = choice === "battery" ? pickBatteryRendition(item) : undefined;
    if (battery) return { source: battery.url, download: catalogDownloadUrl(item, undefined, shape, { srcUrl: battery.url }) };
    const softLoop = readPref("kestara.softLoop") !== "0";
    return { source: pickRendition(item, shape), download: catalogDownloadUrl(item, undefined, shape, { softLoop }) };
  }

  /** Asks for the screens: the empty list means every screen, null that the user closed it. */
  pickScreens = async (title: string, target: { item?: CatalogItem; local?: WallpaperItem }): Promise<string[] | null> => {
    if (!this.connected) return [];
    const { t } = this.options.i18n();
    const screens = await loadScreenChoices(this.client, this.client.getSnapshot().state, (i) => t("detail.screenN", { n: i + 1 }));
    if (screens.length < 2) return [];
    if (target.item && isDuskline(target.item)) prefetchDuskline([target.item]);
    this.pick.snapshot()?.resolve(null);
    return new Promise((resolve) => {
      const request: ScreenPickRequest = {
        title,
        ...target,
        screens,
        resolve: (answer) => {
          if (this.pick.snapshot() === request) this.pick.open(null);
          resolve(answer);
        },
      };
      this.pick.open(request);
    });
  };

  applyWithScreenChoice = async (item: CatalogItem): Promise<ApplyResult> => {
    const screens = await this.pickScreens(localizedTitle(item, this.options.i18n().lang), { item });
    if (screens === null) return "cancelled";
    return this.applyCatalogItem(item, screens);
  };

  /** Applies for 30 s, then puts back what each screen showed. */
  tryItem = async (item: CatalogItem, screens?: string[]): Promise<ApplyResult> => {
    let chosen = screens;
    if (chosen === undefined) {
      const picked = await this.pickScreens(localizedTitle(item, this.options.i18n().lang), { item });
      if (picked === null) return "cancelled";
      chosen = picked;
    }
    const snapshot = this.tryOn.snapshotFor(chosen);
    const path = await this.applyItem(item, chosen);
    if (path === null) return false;
    this.tryOn.start(localizedTitle(item, this.options.i18n().lang), snapshot, { path, screens: chosen });
    return true;
  };

  /** On a change of the quality choice, the last catalog video again at the new quality on the
   *  screens that still show it. */
  onStateChange = (state: EngineState | null): void => {
    const choice = qualityChoice(state);
    if (choice === this.lastChoice) return;
    this.lastChoice = choice;
    const last = this.applied.snapshot();
    if (!last || last.choice === choice) return;
    const record = { ...last, choice };
    this.applied.put(record);
    const source = sourceLinkFor(record.item, choice, record.shape);
    if (source === record.url) return;
    const perScreen = state?.per_screen;
    const screens = perScreen
      ? Object.entries(perScreen).filter(([, w]) => w.path === record.path).map(([id]) => id)
      : record.screens;
    if (screens.length === 0) return;
    const download = catalogDownloadUrl(record.item, undefined, record.shape, { srcUrl: source });
    downloadViaDaemon(this.client, download, record.item.kind, screens, record.item.title, this.options.download)
      .then((path) => {
        // An apply since then has a record of its own.
        if (this.applied.snapshot() === record) this.applied.put({ ...record, path, url: source });
      })
      .catch(() => {});
  };

  private log(outcome: string): void {
    const line = `${new Date().toISOString()} apply ${outcome}`;
    try {
      command("ui_log", { line }).catch(() => {});
    } catch {
      // logging never fails an apply
    }
  }
}
