import { readPref } from "../shell/storage";

export const ACCENT_KEY = "kestara.accent";

const HEX = /^#[0-9a-fA-F]{6}$/;

/** The accent colour the user chose, or null for the theme's own. */
export function storedAccent(): string | null {
  const accent = readPref(ACCENT_KEY);
  return accent && HEX.test(accent) ? accent : null;
}

/** Writes the stored accent into `--f-accent` and `--f-accent-strong`, or clears them. */
export function applyStoredAccent(): void {
  const accent = storedAccent();
  const style = document.documentElement.style;
  if (accent) {
    style.setProperty("--f-accent", accent);
    style.setProperty("--f-accent-strong", accent);
  } else {
    style.removeProperty("--f-accent");
    style.removeProperty("--f-accent-strong");
  }
}
