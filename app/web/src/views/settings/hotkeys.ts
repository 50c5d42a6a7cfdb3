import { comboText, type Modifier } from "../../shell/desktopNames";
import type { Platform } from "../../shell/platform";

// Global hotkey bindings as the engine reads them ("ctrl+alt+cmd+p"), their symbols, and the
// recorder's reading of a key press. On Linux ⌘ is the Super key: the recorder reads `metaKey`.

const KEYS = new Set([
  ..."abcdefghijklmnopqrstuvwxyz0123456789",
  "left",
  "right",
  "up",
  "down",
  "space",
  "tab",
  "return",
  "escape",
  "delete",
  ...Array.from({ length: 12 }, (_, i) => `f${i + 1}`),
]);
const MODIFIER_NAMES: Record<string, Modifier> = {
  ctrl: "ctrl",
  control: "ctrl",
  alt: "alt",
  option: "alt",
  opt: "alt",
  shift: "shift",
  cmd: "cmd",
  command: "cmd",
};
const KEY_ALIASES: Record<string, string> = {
  arrowleft: "left",
  arrowright: "right",
  arrowup: "up",
  arrowdown: "down",
  enter: "return",
  esc: "escape",
  backspace: "delete",
  " ": "space",
};
const LONE_MODIFIERS = new Set([
  "Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "Fn", "FnLock", "NumLock", "ScrollLock", "Dead", "Hyper", "Super", "OS",
]);
const SYMBOLS: Record<string, string> = {
  left: "←", right: "→", up: "↑", down: "↓", space: "␣", tab: "⇥", return: "⏎", escape: "⎋", delete: "⌫",
};

interface Parsed {
  modifiers: Set<Modifier>;
  key: string;
}

function parse(binding: string): Parsed | null {
  const parts = binding.split("+").map((p) => p.trim().toLowerCase());
  if (parts.some((p) => p === "")) return null;
  const key = parts.pop()!;
  if (!KEYS.has(key)) return null;
  const modifiers = new Set<Modifier>();
  for (const part of parts) {
    const m = MODIFIER_NAMES[part];
    if (!m || modifiers.has(m)) return null;
    modifiers.add(m);
  }
  if (!modifiers.has("ctrl") && !modifiers.has("alt") && !modifiers.has("cmd")) return null;
  return { modifiers, key };
}

export function isValidBinding(binding: string): boolean {
  return binding === "" || parse(binding) !== null;
}

/** A binding as its key cap shows it ("⌃⌥⌘P", on Linux "Ctrl+Alt+Super+P"); the empty binding and
 *  bindings that do not parse stay as they are. */
export function bindingSymbols(binding: string, platform?: Platform): string {
  const p = binding === "" ? null : parse(binding);
  if (!p) return binding;
  const mods = (["ctrl", "alt", "shift", "cmd"] as const).filter((m) => p.modifiers.has(m));
  return comboText(mods, SYMBOLS[p.key] ?? p.key.toUpperCase(), platform);
}

export type Recorded = { kind: "escape" } | { kind: "ignore" } | { kind: "combo"; binding: string };

/** What one key press means to the recorder. */
export function readKeyPress(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">): Recorded {
  if (e.key === "Escape") return { kind: "escape" };
  if (LONE_MODIFIERS.has(e.key)) return { kind: "ignore" };
  const lower = e.key.toLowerCase();
  const key = KEY_ALIASES[lower] ?? lower;
  if (!KEYS.has(key)) return { kind: "ignore" };
  const mods = [e.ctrlKey && "ctrl", e.altKey && "alt", e.shiftKey && "shift", e.metaKey && "cmd"].filter(Boolean);
  return { kind: "combo", binding: [...mods, key].join("+") };
}
