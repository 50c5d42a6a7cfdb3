import { useEffect, useState } from "react";

// The last catalog items the user applied, newest first, one entry per id: a taste signal for the
// recommendations shelf. Nothing leaves the machine.

export const APPLIED_HISTORY_KEY = "kestara.appliedHistory";
export const APPLIED_HISTORY_EVENT = "kestara:appliedHistory";
const MAX_ENTRIES = 20;

export interface AppliedEntry<T extends { id: string } = { id: string }> {
  item: T;
  at: number;
}

function isEntry(value: unknown): value is AppliedEntry {
  if (typeof value !== "object" || value === null) return false;
  const { item, at } = value as { item?: unknown; at?: unknown };
  return (
    typeof item === "object" &&
    item !== null &&
    typeof (item as { id?: unknown }).id === "string" &&
    typeof at === "number"
  );
}

export function readAppliedHistory(): AppliedEntry[] {
  try {
    const text = window.localStorage.getItem(APPLIED_HISTORY_KEY);
    if (text === null) return [];
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter(isEntry) : [];
  } catch {
    return [];
  }
}

export function recordApplied(item: { id: string }, at = Date.now()): void {
  const entries = [{ item, at }, ...readAppliedHistory().filter((e) => e.item.id !== item.id)];
  try {
    window.localStorage.setItem(APPLIED_HISTORY_KEY, JSON.stringify(entries.slice(0, MAX_ENTRIES)));
  } catch {
    // Dropped; listeners still re-read what is stored.
  }
  window.dispatchEvent(new Event(APPLIED_HISTORY_EVENT));
}

export function useAppliedHistory<T extends { id: string } = { id: string }>(): AppliedEntry<T>[] {
  const [entries, setEntries] = useState(readAppliedHistory);
  useEffect(() => {
    const reread = () => setEntries(readAppliedHistory());
    window.addEventListener(APPLIED_HISTORY_EVENT, reread);
    reread();
    return () => window.removeEventListener(APPLIED_HISTORY_EVENT, reread);
  }, []);
  return entries as AppliedEntry<T>[];
}
