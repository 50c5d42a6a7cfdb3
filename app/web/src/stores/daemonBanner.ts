import type { Unlisten } from "../shell/bridge";
import { onAppEvent } from "../shell/commands";
import { Store } from "./store";

export type BannerKind = "restarted" | "gaveUp";
export interface Banner {
  kind: BannerKind;
  id: number;
}

/** The engine banner: the app's supervisor reports a relaunch or that it gave up. */
export class DaemonBannerStore extends Store<Banner | null> {
  private nextId = 1;

  constructor() {
    super(null);
  }

  /** Listens to the supervisor's events; returns the remover. */
  listen(): Unlisten {
    const removers = [
      onAppEvent("daemon://restarted", () => this.show("restarted")),
      onAppEvent("daemon://gave-up", () => this.show("gaveUp")),
    ];
    return () => removers.forEach((remove) => remove());
  }

  dismiss = (): void => {
    if (this.snapshot() !== null) this.set(null);
  };

  private show(kind: BannerKind): void {
    this.set({ kind, id: this.nextId++ });
  }
}
