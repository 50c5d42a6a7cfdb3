import type { Unlisten } from "../shell/bridge";
import { command, onAppEvent } from "../shell/commands";

/** What the engine client needs of a line road to the engine. */
export interface Transport {
  onData(callback: (chunk: string) => void): Unlisten;
  onClose(callback: () => void): Unlisten;
  connect(): Promise<void>;
  send(line: string): Promise<void>;
  disconnect(): Promise<void>;
}

/** The desktop app's relay: lines go out through `ipc_send`, text comes back as "ipc-data". */
export class IpcTransport implements Transport {
  private readonly dataCbs = new Set<(chunk: string) => void>();
  private readonly closeCbs = new Set<() => void>();
  private unlisteners: Unlisten[] = [];

  onData(callback: (chunk: string) => void): Unlisten {
    this.dataCbs.add(callback);
    return () => this.dataCbs.delete(callback);
  }

  onClose(callback: () => void): Unlisten {
    this.closeCbs.add(callback);
    return () => this.closeCbs.delete(callback);
  }

  async connect(): Promise<void> {
    this.removeListeners();
    this.unlisteners = [
      onAppEvent("ipc-data", (chunk) => this.dataCbs.forEach((cb) => cb(chunk))),
      onAppEvent("ipc-closed", () => this.closeCbs.forEach((cb) => cb())),
    ];
    try {
      const path = await command("ipc_socket_path", {});
      await command("ipc_connect", { path });
    } catch (error) {
      this.removeListeners();
      throw error;
    }
  }

  async send(line: string): Promise<void> {
    await command("ipc_send", { line });
  }

  async disconnect(): Promise<void> {
    await command("ipc_disconnect", {}).catch(() => {});
    this.removeListeners();
  }

  private removeListeners(): void {
    this.unlisteners.forEach((unlisten) => unlisten());
    this.unlisteners = [];
  }
}
