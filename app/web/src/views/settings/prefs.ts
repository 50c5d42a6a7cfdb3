import { readPref } from "../../shell/storage";

// Settings kept in the page's storage that other views read as well.

/** "0" when items are added without the soft loop. */
export const SOFT_LOOP_KEY = "kestara.softLoop";
/** The settings section shown when the view opens. */
export const SECTION_KEY = "kestara.settingsSection";

/** Whether downloaded items get the soft loop: on unless the user turned it off. */
export function softLoopOn(): boolean {
  return readPref(SOFT_LOOP_KEY) !== "0";
}
