import type { AccountClient } from "../service/account";
import { addFavorite, FAVORITES_EVENT, FavoritesStore, removeFavorite, type FavoriteItem } from "./favorites";

// Keeps the local favorites and the signed-in account's favorites in step: a four-way merge at
// start and every five minutes, and debounced uploads of local changes in between.

export const PUSH_DELAY_MS = 2_000;
export const MERGE_PERIOD_MS = 300_000;

export interface MergePlan {
  toAddLocal: string[];
  toPush: string[];
  toRemoveLocal: string[];
  toDeleteServer: string[];
}

export function mergeFavorites(local: string[], server: string[], lastMerged: Set<string>): MergePlan {
  const localSet = new Set(local);
  const serverSet = new Set(server);
  return {
    toAddLocal: server.filter((id) => !localSet.has(id) && !lastMerged.has(id)),
    toPush: local.filter((id) => !serverSet.has(id) && !lastMerged.has(id)),
    toRemoveLocal: local.filter((id) => !serverSet.has(id) && lastMerged.has(id)),
    toDeleteServer: server.filter((id) => !localSet.has(id) && lastMerged.has(id)),
  };
}

type Account = Pick<AccountClient, "token" | "putFavorite" | "favorites">;

export interface FavoritePusher {
  toggle(id: string, deleted: boolean): void;
  /** The ids recorded and not yet uploaded. */
  queued(): string[];
  flush(): Promise<void>;
}

/** Uploads the latest wanted state of each changed id, `delay` ms after the first change. */
export function createFavoritePusher(account: Account, delay = PUSH_DELAY_MS): FavoritePusher {
  const pending = new Map<string, boolean>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const pusher: FavoritePusher = {
    toggle(id, deleted) {
      if (account.token() === null) return;
      // Re-recording moves nothing: the upload order stays the order of first change.
      pending.set(id, deleted);
      timer ??= setTimeout(() => void pusher.flush(), delay);
    },
    queued: () => [...pending.keys()],
    async flush() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      const pairs = [...pending];
      pending.clear();
      if (pairs.length === 0 || account.token() === null) return;
      for (const [id, deleted] of pairs) {
        if (account.token() === null) return;
        await account.putFavorite(id, deleted);
      }
    },
  };
  return pusher;
}

export type FetchItem = (id: string) => Promise<FavoriteItem | null>;

export interface FavoritesSync {
  /** One merge pass, started even while an earlier one still runs. */
  merge(): Promise<void>;
  stop(): Promise<void>;
}

/** Runs the sync until `stop`: a merge at once and every `period` ms, uploads on local changes. */
export function startFavoritesSync(account: Account, fetchItem: FetchItem, period = MERGE_PERIOD_MS): FavoritesSync {
  let lastMerged = new Set<string>();
  // Passes are numbered as they start. A newer pass reads both sides again, so an older one still
  // running acts no further: it checks before each step, as the user may have changed a favorite
  // meanwhile, and writes neither side nor its merged set once overtaken.
  let started = 0;
  const pusher = createFavoritePusher(account);

  const merge = async () => {
    const pass = ++started;
    const overtaken = () => pass !== started;
    const server = await account.favorites();
    if (server === null || overtaken()) return;
    const local = FavoritesStore.ids();
    const plan = mergeFavorites(local, server, lastMerged);
    const serverSet = new Set(server);
    // Only steps that took effect (or needed none) count as merged, so a failed step is planned
    // again next time instead of reading as a deletion.
    const merged = new Set(local.filter((id) => serverSet.has(id)));
    for (const id of plan.toAddLocal) {
      const item = await fetchItem(id).catch(() => null);
      if (overtaken()) return;
      if (item && item.id === id) {
        addFavorite(item);
        merged.add(id);
      }
    }
    if (overtaken()) return;
    for (const id of plan.toRemoveLocal) removeFavorite(id);
    for (const id of plan.toPush) {
      if (overtaken()) return;
      if (await account.putFavorite(id, false)) merged.add(id);
    }
    for (const id of plan.toDeleteServer) {
      if (overtaken()) return;
      if (!(await account.putFavorite(id, true))) merged.add(id);
    }
    if (overtaken()) return;
    lastMerged = merged;
  };

  // A local change uploads every id that differs from the last merged set, and brings ids already
  // queued to their state now, so that a favorite toggled back within the delay is sent as it ends.
  const onChange = () => {
    const local = new Set(FavoritesStore.ids());
    for (const id of local) if (!lastMerged.has(id)) pusher.toggle(id, false);
    for (const id of lastMerged) if (!local.has(id)) pusher.toggle(id, true);
    for (const id of pusher.queued()) pusher.toggle(id, !local.has(id));
  };

  window.addEventListener(FAVORITES_EVENT, onChange);
  const interval = setInterval(() => void merge(), period);
  void merge();

  return {
    merge,
    async stop() {
      clearInterval(interval);
      window.removeEventListener(FAVORITES_EVENT, onChange);
      await pusher.flush();
    },
  };
}
