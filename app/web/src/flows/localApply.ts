import type { DaemonClient } from "../engine/client";
import type { EngineState, WallpaperItem } from "../engine/types";

// Applying a local file with an undo that gives every screen back its own wallpaper.

/** One previous wallpaper and the screens that showed it. */
export interface UndoGroup {
  item: WallpaperItem;
  screens: string[];
}

/** What the target screens (every screen of the state for an empty list) show now, grouped by
 *  wallpaper; screens that show nothing are left out. */
export function noteScreens(state: EngineState | null, screens: string[]): UndoGroup[] {
  const perScreen = state?.per_screen ?? {};
  const targets = screens.length > 0 ? screens : (state?.screens ?? Object.keys(perScreen));
  const groups: UndoGroup[] = [];
  for (const id of targets) {
    const item = perScreen[id];
    if (!item) continue;
    const group = groups.find((g) => g.item.path === item.path && g.item.kind === item.kind);
    if (group) group.screens.push(id);
    else groups.push({ item, screens: [id] });
  }
  return groups;
}

/** Applies `item`; answers the undo groups (empty: nothing to offer), or fails with the engine's
 *  reason. */
export async function applyLocal(client: DaemonClient, item: WallpaperItem, screens: string[]): Promise<UndoGroup[]> {
  const before = noteScreens(client.getSnapshot().state, screens);
  const reply = (await client.apply(item, screens)) as { applied?: boolean; error?: string };
  if (reply?.applied === false) throw new Error(reply.error || "apply did not take effect");
  return before;
}

/** Puts each noted wallpaper back on its own screens; failures are of no concern. */
export function undoApply(client: DaemonClient, groups: UndoGroup[]): void {
  for (const group of groups) client.apply(group.item, group.screens).catch(() => {});
}
