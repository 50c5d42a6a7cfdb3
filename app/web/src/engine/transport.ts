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

/** The engine socket's path; a failure is handled by the connect that awaits it. */
function askSocketPath(): Promise<string> {
  const path = command("ipc_socket_path", {});
  path.catch(() => {});
  return path;
}

/** The desktop app's relay: lines go out through `ipc_send`, text comes back as "ipc-data". */
export class IpcTransport implements Transport {
  private readonly dataCbs = new Set<(chunk: string) => void>();
  private readonly closeCbs = new Set<() => void>();
  private unlisteners: Unlisten[] = [];
  // The first connect's socket path is asked for as the transport is made, while the page still
  // renders: the app answers the page's first call only after setting up its side of the bridge,
  // and that work then overlaps the render rather than delaying the first connection.
  private firstPath: Promise<string> | null = askSocketPath();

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
    const firstPath = this.firstPath;
    this.firstPath = null;
    try {
      const path = await (firstPath ?? askSocketPath());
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
