import { command } from "../shell/commands";
import { shell } from "../shell/bridge";

// The web service account of this device: sign-in by e-mail code or link code, the cached
// sign-in record and the account's favorites. The bearer token is a secret: inside the app it
// lives in the app's own token file (never in the web view's storage), outside it in memory only.

export const SESSION_KEY = "kestara.account.session";
/** Where older builds kept the token; read once, moved into the app's store and removed. */
export const LEGACY_TOKEN_KEY = "kestara.account.token";
export const SIGN_IN_CODE_LENGTH = 6;
export const LINK_CODE_LENGTH = 8;

export class AccountError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
  ) {
    super(`account backend responded ${status}`);
  }
}

export interface RequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}
export type AccountTransport = (path: string, init?: RequestInit) => Promise<unknown>;

export function accountTransport(base: string): AccountTransport {
  return async (path, init = {}) => {
    const response = await fetch(new URL(path, base), {
      method: init.method ?? "GET",
      headers: init.headers,
      body: init.body,
    });
    const text = await response.text();
    const decoded = (() => {
      if (text === "") return null;
      try {
        return JSON.parse(text) as unknown;
      } catch {
        return null;
      }
    })();
    if (response.status < 200 || response.status > 299) throw new AccountError(response.status, decoded);
    return decoded;
  };
}

/** Where the token is kept. */
export interface TokenStore {
  read(): Promise<string | null>;
  write(token: string): Promise<void>;
  clear(): Promise<void>;
}

export const appTokenStore: TokenStore = {
  read: () => command("account_token_read", {}),
  write: (token) => command("account_token_write", { token }).then(() => {}),
  clear: () => command("account_token_clear", {}).then(() => {}),
};

export function memoryTokenStore(): TokenStore {
  let token: string | null = null;
  return {
    read: async () => token,
    write: async (next) => {
      token = next;
    },
    clear: async () => {
      token = null;
    },
  };
}

/** The app's store inside the app, memory outside it. */
export function defaultTokenStore(): TokenStore {
  return shell().inApp ? appTokenStore : memoryTokenStore();
}

export interface Session {
  email: string;
}

export interface SignInAnswer {
  token: string;
  email: string;
  [field: string]: unknown;
}

function readStorage(storage: Storage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

function removeStorage(storage: Storage, key: string): void {
  try {
    storage.removeItem(key);
  } catch {
    // Nothing stored to forget.
  }
}

function parseSession(text: string | null): Session | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as unknown;
    if (typeof value === "object" && value !== null && typeof (value as Session).email === "string")
      return { email: (value as Session).email };
  } catch {
    // Falls through: an unreadable record is removed.
  }
  return null;
}

export class AccountClient {
  private tokenValue: string | null = null;
  private cached: Session | null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly transport: AccountTransport,
    private readonly tokens: TokenStore = defaultTokenStore(),
    private readonly storage: Storage = window.localStorage,
  ) {
    const stored = readStorage(storage, SESSION_KEY);
    this.cached = parseSession(stored);
    if (stored !== null && this.cached === null) removeStorage(storage, SESSION_KEY);
  }

  /** Reads the token once, moving a token older builds left in local storage into the store. */
  async load(): Promise<void> {
    const legacy = readStorage(this.storage, LEGACY_TOKEN_KEY);
    if (legacy !== null) {
      removeStorage(this.storage, LEGACY_TOKEN_KEY);
      if (legacy !== "") await this.tokens.write(legacy).catch(() => {});
    }
    this.tokenValue = await this.tokens.read().catch(() => null);
    if (legacy && this.tokenValue === null) this.tokenValue = legacy;
    this.changed();
  }

  token(): string | null {
    return this.tokenValue;
  }

  session(): Session | null {
    return this.cached;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async requestCode(email: string, language?: string): Promise<{ ok: boolean; rateLimited?: boolean }> {
    const address = email.trim().toLowerCase();
    if (address === "") return { ok: false };
    const lang = (language ?? document.documentElement.lang ?? "").trim();
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (lang !== "") headers["X-Corvane-Locale"] = lang;
    try {
      await this.transport("/v1/account/request-code", {
        method: "POST",
        headers,
        body: JSON.stringify({ email: address }),
      });
      return { ok: true };
    } catch (error) {
      return error instanceof AccountError && error.status === 429 ? { ok: false, rateLimited: true } : { ok: false };
    }
  }

  async verifyDevice(email: string, code: string, deviceName: string): Promise<SignInAnswer | null> {
    const address = email.trim().toLowerCase();
    const digits = code.trim();
    if (address === "" || digits.length !== SIGN_IN_CODE_LENGTH) return null;
    return this.signIn("/v1/account/verify", { email: address, code: digits, mode: "device", device_name: deviceName });
  }

  async link(code: string, deviceName: string): Promise<SignInAnswer | null> {
    return this.signIn("/v1/account/link", { code: code.trim().toUpperCase(), device_name: deviceName });
  }

  async unlink(): Promise<void> {
    this.tokenValue = null;
    this.cached = null;
    removeStorage(this.storage, SESSION_KEY);
    await this.tokens.clear().catch(() => {});
    this.changed();
  }

  async refresh(): Promise<Session | null> {
    if (this.tokenValue === null) return null;
    try {
      const answer = (await this.transport("/v1/account/me", { headers: this.auth() })) as { email?: unknown } | null;
      if (!answer || typeof answer.email !== "string") return null;
      this.storeSession({ email: answer.email });
      return this.cached;
    } catch {
      return null;
    }
  }

  async favorites(): Promise<string[] | null> {
    if (this.tokenValue === null) return null;
    try {
      const answer = (await this.transport("/v1/favorites", { headers: this.auth() })) as { items?: unknown } | null;
      const items = Array.isArray(answer?.items) ? answer.items : [];
      return items
        .map((item) => (typeof item === "object" && item !== null ? (item as { id?: unknown }).id : undefined))
        .filter((id): id is string => typeof id === "string");
    } catch {
      return null;
    }
  }

  async putFavorite(id: string, deleted: boolean): Promise<boolean> {
    if (this.tokenValue === null) return false;
    try {
      await this.transport("/v1/favorites", {
        method: "PUT",
        headers: { "Content-Type": "application/json", ...this.auth() },
        body: JSON.stringify({ id, deleted }),
      });
      return true;
    } catch {
      return false;
    }
  }

  private auth(): Record<string, string> {
    return { Authorization: `Bearer ${this.tokenValue ?? ""}` };
  }

  private async signIn(path: string, body: Record<string, string>): Promise<SignInAnswer | null> {
    let answer: unknown;
    try {
      answer = await this.transport(path, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
    } catch {
      return null;
    }
    const record = answer as Partial<SignInAnswer> | null;
    if (!record || typeof record.token !== "string" || typeof record.email !== "string") return null;
    try {
      await this.tokens.write(record.token);
    } catch {
      return null;
    }
    this.tokenValue = record.token;
    this.storeSession({ email: record.email });
    return record as SignInAnswer;
  }

  private storeSession(session: Session): void {
    this.cached = session;
    try {
      this.storage.setItem(SESSION_KEY, JSON.stringify(session));
    } catch {
      // Kept for this page's life.
    }
    this.changed();
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
