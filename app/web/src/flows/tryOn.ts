import type { DaemonClient } from "../engine/client";
import { noteScreens, type UndoGroup } from "./localApply";
import { Store } from "../stores/store";

// A 30-second try-on: what each affected screen showed before is noted when it starts, and put
// back screen by screen when it ends without being kept.

export const TRY_ON_SECONDS = 30;

/** One previous wallpaper and the screens that showed it (empty: every screen). */
export type RevertGroup = UndoGroup;

export interface TryOnState {
  name: string;
  remaining: number;
}

export class TryOn extends Store<TryOnState | null> {
  private groups: RevertGroup[] = [];
  private timer: ReturnType<typeof setInterval> | undefined;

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

  /** Starts (or restarts) the countdown; nothing to put back means no try-on. */
  start(name: string, groups: RevertGroup[]): void {
    this.stopTimer();
    if (groups.length === 0) {
      this.end();
      return;
    }
    this.groups = groups;
    this.set({ name, remaining: TRY_ON_SECONDS });
    this.timer = setInterval(() => {
      const now = this.snapshot();
      if (!now) return;
      if (now.remaining <= 1) this.revert();
      else this.set({ ...now, remaining: now.remaining - 1 });
    }, 1000);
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

  private end(): void {
    this.stopTimer();
    this.groups = [];
    if (this.snapshot() !== null) this.set(null);
  }

  private stopTimer(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }
}
