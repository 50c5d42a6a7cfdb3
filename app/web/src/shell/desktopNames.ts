import { pagePlatform, type Platform } from "./platform";

// Keys and screens as the desktop names them. The Mac shows its modifier symbols; Linux names its
// keys in words, where the engine's "cmd" is the Super key and the page's own shortcuts take Ctrl.

export type Modifier = "ctrl" | "alt" | "shift" | "cmd";

const MAC_MODIFIERS: Record<Modifier, string> = { ctrl: "⌃", alt: "⌥", shift: "⇧", cmd: "⌘" };
const LINUX_MODIFIERS: Record<Modifier, string> = { ctrl: "Ctrl", alt: "Alt", shift: "Shift", cmd: "Super" };

/** A key combination: the modifiers' symbols run together on the Mac ("⌃⌥⌘P"), their names
 *  joined with "+" on Linux ("Ctrl+Alt+Super+P"). */
export function comboText(modifiers: Modifier[], key: string, platform: Platform = pagePlatform()): string {
  if (platform === "linux") return [...modifiers.map((m) => LINUX_MODIFIERS[m]), key].join("+");
  return modifiers.map((m) => MAC_MODIFIERS[m]).join("") + key;
}

/** The hint of a page shortcut pressed with ⌘ on the Mac and Ctrl on Linux ("⌘ K", "Ctrl + O"). */
export function shortcutHint(key: string, separator = " ", platform: Platform = pagePlatform()): string {
  return `${platform === "linux" ? "Ctrl" : "⌘"}${separator}${key}`;
}

/** The tag of a screen of scale 2 or more, after its size. */
export function denseScreenTag(platform: Platform = pagePlatform()): string {
  return platform === "linux" ? " · HiDPI" : " · Retina";
}
