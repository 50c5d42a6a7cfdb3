import type { WallpaperItem } from "../../engine/types";

// Time-of-day rules: day windows, custom time slots and the changes the detail page sends.

export interface TimeWindow {
  start_minutes: number;
  end_minutes: number;
}

export interface TimeSlot {
  id: string;
  label: string;
  window: TimeWindow;
  items: WallpaperItem[];
}

export type DayWindow = "morning" | "afternoon" | "night";
export const DAY_WINDOWS: readonly DayWindow[] = ["morning", "afternoon", "night"];
export type DayWindows = Record<DayWindow, TimeWindow>;

export interface TimeOfDayRule {
  kind: "time_of_day";
  morning?: WallpaperItem[];
  afternoon?: WallpaperItem[];
  night?: WallpaperItem[];
  schedule?: TimeSlot[];
}

export const INTERVAL_STEP = 5;
export const INTERVAL_MIN = 1;
export const INTERVAL_MAX = 1440;

const slot = (id: string, label: string, start: number, end: number): TimeSlot => ({ id, label, window: { start_minutes: start, end_minutes: end }, items: [] });

export function routinePresetSlots(): TimeSlot[] {
  return [
    slot("slot-0600", "06:00", 360, 600),
    slot("slot-1000", "10:00", 600, 720),
    slot("slot-1200", "12:00", 720, 900),
    slot("slot-1500", "15:00", 900, 1140),
    slot("slot-1900", "19:00", 1140, 360),
  ];
}

export function windowContains(window: TimeWindow, minute: number): boolean {
  const { start_minutes: start, end_minutes: end } = window;
  if (start === end) return false;
  return start < end ? start <= minute && minute < end : minute >= start || minute < end;
}

/** The slot playing at `minute`: a custom slot id, a day window, or null. */
export function currentSlot(windows: DayWindows, rule: TimeOfDayRule, minute: number): string | null {
  if (rule.schedule && rule.schedule.length > 0) return rule.schedule.find((s) => windowContains(s.window, minute))?.id ?? null;
  return DAY_WINDOWS.find((name) => windowContains(windows[name], minute)) ?? null;
}

export function parseClock(text: string): number | null {
  const match = /^(\d\d):(\d\d)$/.exec(text.trim());
  if (!match) return null;
  const [hours, minutes] = [Number(match[1]), Number(match[2])];
  return hours <= 23 && minutes <= 59 ? hours * 60 + minutes : null;
}

export function formatMinutes(m: number): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(m / 60) % 24)}:${two(m % 60)}`;
}

/** The three day windows as slots, with the rule's items. */
export function defaultDaySlots(windows: DayWindows, rule: TimeOfDayRule, label: (name: DayWindow) => string): TimeSlot[] {
  return DAY_WINDOWS.map((name) => ({ id: name, label: label(name), window: { ...windows[name] }, items: [...(rule[name] ?? [])] }));
}

/** The schedule with one more block after the last one. */
export function withTimeBlock(slots: readonly TimeSlot[]): TimeSlot[] {
  let n = slots.length + 1;
  while (slots.some((s) => s.id === `slot-${n}`)) n++;
  const start = slots.length > 0 ? slots[slots.length - 1].window.end_minutes : 360;
  return [...slots, slot(`slot-${n}`, formatMinutes(start), start, (start + 120) % 1440)];
}

/** The routine's slots; without a schedule, the day windows' items go to the morning, afternoon
 *  and evening slots. */
export function routineSchedule(rule: TimeOfDayRule): TimeSlot[] {
  const slots = routinePresetSlots();
  if (rule.schedule && rule.schedule.length > 0) return slots;
  const into: Record<string, WallpaperItem[] | undefined> = { "slot-0600": rule.morning, "slot-1500": rule.afternoon, "slot-1900": rule.night };
  return slots.map((s) => ({ ...s, items: [...(into[s.id] ?? [])] }));
}

/** The change that stores `items` for a slot key. */
export function slotChange(rule: TimeOfDayRule | null, key: string, items: WallpaperItem[]): Record<string, unknown> {
  if (key === "pool") return { items };
  if (rule?.schedule && rule.schedule.length > 0) return { schedule: rule.schedule.map((s) => (s.id === key ? { ...s, items } : s)) };
  return { slot_items: { [key]: items } };
}

export function slotItems(playlist: { items?: WallpaperItem[]; rule?: unknown }, key: string): WallpaperItem[] {
  if (key === "pool") return playlist.items ?? [];
  const rule = playlist.rule as TimeOfDayRule | null | undefined;
  const custom = rule?.schedule?.find((s) => s.id === key);
  if (custom) return custom.items;
  return (rule?.[key as DayWindow] as WallpaperItem[] | undefined) ?? [];
}

/** The interval one step down or up, or null past the limits. */
export function steppedInterval(interval: number, direction: -1 | 1): number | null {
  const next = interval + direction * INTERVAL_STEP;
  return next < INTERVAL_MIN || next > INTERVAL_MAX ? null : next;
}

/** A slot's share of the timeline: its length in whole hours, at least 1. */
export function timelineShare(window: TimeWindow): number {
  const { start_minutes: start, end_minutes: end } = window;
  const length = end >= start ? end - start : 1440 - start + end;
  return Math.max(1, Math.round(length / 60));
}

/** Collapsed time slots by id. A slot that leaves the schedule is forgotten, so a slot that comes
 *  later under the same id starts expanded; the same set comes back when nothing changed. */
export function keptCollapsed(collapsed: ReadonlySet<string>, ids: readonly string[]): ReadonlySet<string> {
  const kept = new Set([...collapsed].filter((id) => ids.includes(id)));
  return kept.size === collapsed.size ? collapsed : kept;
}

export function withCollapsed(collapsed: ReadonlySet<string>, id: string, on: boolean): ReadonlySet<string> {
  if (collapsed.has(id) === on) return collapsed;
  const next = new Set(collapsed);
  if (on) next.add(id);
  else next.delete(id);
  return next;
}
