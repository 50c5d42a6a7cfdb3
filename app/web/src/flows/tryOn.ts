import type { DaemonClient } from "../engine/client";
import type { EngineState } from "../engine/types";
import { noteScreens, type UndoGroup } from "./localApply";
import { Store } from "../stores/store";

// A 30-second try-on: what each affected screen showed before is noted when it starts, and put
// back screen by screen when it ends without being kept. Any other wallpaper taking over ends it
// without putting anything back: an apply from this page, or the engine showing something else
// on the tried screens (the tray, a link, a rotation, another program).

export const TRY_ON_SECONDS = 30;

/** One previous wallpaper and the screens that showed it (empty: every screen). */
export type RevertGroup = UndoGroup;

export interface TryOnState {
  name: string;
  remaining: number;
}

/** The file being tried and the screens it went to (empty: every screen). */
export interface TriedItem {
  path: string;
  screens: string[];
}

/** The path each of the screens shows (every screen of `per_screen` for an empty list); without
 *  `per_screen`, the engine's current item under the key "". */
function shownPaths(state: EngineState | null, screens: string[]): Map<string, string> {
  const shown = new Map<string, string>();
  if (!state) return shown;
  const perScreen = state.per_screen;
  if (!perScreen) {
    if (state.current) shown.set("", state.current.path);
    return shown;
  }
  for (const id of screens.length > 0 ? screens : Object.keys(perScreen)) {
    const item = perScreen[id];
    if (item) shown.set(id, item.path);
  }
  return shown;
}

export class TryOn extends Store<TryOnState | null> {
  private groups: RevertGroup[] = [];
  private timer: ReturnType<typeof setInterval> | undefined;
  private stopWatching: () => void = () => {};

  constructor(private readonly client: DaemonClient) {
    super(null);
  }

  /** What the screens show now; a running try-on keeps the snapshot of its start. */
  snapshotFor(screens: string[]): RevertGroup[] {
    if (this.snapshot()) return this.groups;
    const state = this.client.getSnapshot().state;
    if (!state?.per_screen) {
      const current = state?.current;
      return current ? [{ item: current, screens }] : [];
    }
    return noteScreens(state, screens);
  }

  /** Starts (or restarts) the countdown for the tried file; nothing to put back means no try-on. */
  start(name: string, groups: RevertGroup[], tried: TriedItem): void {
    this.end();
    if (groups.length === 0) return;
    this.groups = groups;
    this.set({ name, remaining: TRY_ON_SECONDS });
    this.timer = setInterval(() => {
      const now = this.snapshot();
      if (!now) return;
      if (now.remaining <= 1) this.revert();
      else this.set({ ...now, remaining: now.remaining - 1 });
    }, 1000);
    this.watch(tried);
  }

  /** Keeps the new wallpaper. */
  keep = (): void => this.end();

  /** Puts back each screen's previous wallpaper now. */
  revert = (): void => {
    const groups = this.groups;
    this.end();
    for (const group of groups) this.client.apply(group.item, group.screens).catch(() => {});
  };

  /** A later apply ends the try-on without putting anything back. */
  clear(): void {
    if (this.snapshot()) this.end();
  }

  /** Ends the try-on once something else takes over a tried screen. The engine's state may still
   *  show what a screen had at the start (the tried file's own change not read yet), so only a
   *  third file counts there. */
  private watch({ path, screens }: TriedItem): void {
    const before = shownPaths(this.client.getSnapshot().state, screens);
    const check = () => {
      const now = shownPaths(this.client.getSnapshot().state, screens);
      for (const [screen, shown] of now) if (shown !== path && shown !== before.get(screen)) return this.clear();
    };
    const removers = [this.client.subscribe(check), this.client.onApplied(() => this.clear())];
    this.stopWatching = () => removers.forEach((remove) => remove());
  }

  private end(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.stopWatching();
    this.stopWatching = () => {};
    this.groups = [];
    if (this.snapshot() !== null) this.set(null);
  }
}
