// Plain preferences in the web view's local storage, never secrets. Every access is guarded: a
// storage that throws or is missing counts as empty, and a failed write is dropped.

export function readPref(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writePref(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The choice still holds for this page's life.
  }
}
