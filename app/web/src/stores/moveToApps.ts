import { command } from "../shell/commands";
import { Store } from "./store";

// The offer to move the app into the applications folder, asked once per app version.

export const DISMISSED_KEY = "kestara.moveToApps.dismissedVersion";
export const APP_VERSION = "0.2.0";

export interface InstallStatus {
  offer?: boolean;
  destination?: string;
}

export interface MoveAnswer {
  status: string | null;
  destination?: string;
}

export interface MoveState {
  phase: "ask" | "moving" | "confirm" | "error" | null;
  destination: string;
  busy: boolean;
}

export type Mover = (overwrite: boolean) => Promise<MoveAnswer>;

export const appMover: Mover = (overwrite) => command("move_to_applications", { overwrite });

export class MoveToApplicationsFlow extends Store<MoveState> {
  constructor(
    private readonly mover: Mover = appMover,
    private readonly version = APP_VERSION,
    private readonly storage: Pick<Storage, "getItem" | "setItem"> = window.localStorage,
  ) {
    super({ phase: null, destination: "", busy: false });
  }

  private declined(): string | null {
    try {
      return this.storage.getItem(DISMISSED_KEY);
    } catch {
      return null;
    }
  }

  onStatus = (status: InstallStatus): void => {
    const s = this.snapshot();
    if (s.busy || s.phase === "error") return;
    if (status.offer === true && this.declined() !== this.version)
      this.set({ ...s, phase: "ask", destination: status.destination ?? "" });
    else this.set({ ...s, phase: null });
  };

  notNow = (): void => {
    try {
      this.storage.setItem(DISMISSED_KEY, this.version);
    } catch {
      // Asked again next time.
    }
    this.set({ ...this.snapshot(), phase: null });
  };

  move = (): Promise<void> => this.run(false);
  replace = (): Promise<void> => this.run(true);

  cancelReplace = (): void => {
    if (!this.snapshot().busy) this.set({ ...this.snapshot(), phase: null });
  };

  closeError = (): void => {
    if (this.snapshot().phase === "error") this.set({ ...this.snapshot(), phase: null });
  };

  private async run(overwrite: boolean): Promise<void> {
    const s = this.snapshot();
    if (s.phase === null || s.busy) return;
    this.set({ ...s, phase: "moving", busy: true });
    let phase: MoveState["phase"] = "error";
    let destination = s.destination;
    try {
      const answer = await this.mover(overwrite);
      if (answer.status === "moved" || answer.status === "nothingToDo") phase = null;
      else if (answer.status === "needsConfirmation") {
        phase = "confirm";
        destination = answer.destination || destination;
      }
    } catch (error) {
      console.warn("move_to_applications failed", error);
    }
    this.set({ phase, destination, busy: false });
  }
}
