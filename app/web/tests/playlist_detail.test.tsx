import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, translator } from "../src/i18n/i18n";
import { PlaylistDetail } from "../src/views/playlists/PlaylistDetail";
import type { EnginePlaylist } from "../src/views/playlists/PlaylistsView";
import {
  currentSlot,
  defaultDaySlots,
  formatMinutes,
  parseClock,
  routinePresetSlots,
  routineSchedule,
  slotChange,
  steppedInterval,
  timelineShare,
  windowContains,
  withTimeBlock,
  type DayWindows,
  type TimeSlot,
} from "../src/views/playlists/schedule";
import { connected, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});
const t = translator("es");
const video = (path: string) => ({ path, kind: "Video" as const });
const windows: DayWindows = {
  morning: { start_minutes: 360, end_minutes: 720 },
  afternoon: { start_minutes: 720, end_minutes: 1080 },
  night: { start_minutes: 1080, end_minutes: 360 },
};
const block = (id: string, start: number, end: number): TimeSlot => ({ id, label: id, window: { start_minutes: start, end_minutes: end }, items: [] });

describe("time-of-day rules", () => {
  it("reads clocks and windows", () => {
    expect(["07:30", " 23:59 ", "24:00", "7:30", "12:60", "ab:cd"].map(parseClock)).toEqual([450, 1439, null, null, null, null]);
    const late = { start_minutes: 1320, end_minutes: 360 };
    expect([1380, 359, 360].map((m) => windowContains(late, m))).toEqual([true, true, false]);
    expect(windowContains({ start_minutes: 5, end_minutes: 5 }, 5)).toBe(false);
    expect([timelineShare(late), timelineShare({ start_minutes: 0, end_minutes: 20 })]).toEqual([8, 1]);
    expect([formatMinutes(1380), formatMinutes(1500)]).toEqual(["23:00", "01:00"]);
    expect(currentSlot(windows, { kind: "time_of_day" }, 700)).toBe("morning");
    expect(currentSlot(windows, { kind: "time_of_day", schedule: [block("a", 60, 120)] }, 700)).toBeNull();
    expect(currentSlot(windows, { kind: "time_of_day", schedule: [block("a", 60, 120), block("b", 600, 800)] }, 700)).toBe("b");
  });

  it("numbers new blocks, fills the routine and limits the interval", () => {
    const rule = { kind: "time_of_day" as const, morning: [video("/m.mp4")], afternoon: [video("/a.mp4")], night: [video("/n.mp4")] };
    const days = defaultDaySlots(windows, rule, (n) => n);
    const four = withTimeBlock(days);
    expect(four.map((s) => s.id)).toEqual(["morning", "afternoon", "night", "slot-4"]);
    expect(four[3]).toEqual({ id: "slot-4", label: "06:00", window: { start_minutes: 360, end_minutes: 480 }, items: [] });
    expect(four[0].items).toEqual([video("/m.mp4")]);
    const five = [block("a", 0, 60), block("b", 60, 120), block("slot-6", 120, 180), block("c", 180, 240), block("d", 1400, 1430)];
    expect(withTimeBlock(five)[5]).toMatchObject({ id: "slot-7", window: { start_minutes: 1430, end_minutes: 110 } });
    const routine = routineSchedule(rule);
    expect(routine.map((s) => s.items)).toEqual([[video("/m.mp4")], [], [], [video("/a.mp4")], [video("/n.mp4")]]);
    expect(routineSchedule({ ...rule, schedule: [block("x", 0, 60)] })).toEqual(routinePresetSlots());
    expect(slotChange(rule, "night", [])).toEqual({ slot_items: { night: [] } });
    expect(slotChange(null, "pool", [video("/p.mp4")])).toEqual({ items: [video("/p.mp4")] });
    expect([steppedInterval(5, -1), steppedInterval(1440, 1), steppedInterval(3, -1), steppedInterval(3, 1)]).toEqual([null, null, null, 8]);
  });
});

describe("PlaylistDetail", () => {
  it("turns the day windows into a schedule with the first added block, and moves items", async () => {
    const { engine, client } = await connected();
    const updates: unknown[] = [];
    engine.handle("playlist_update", (params) => (updates.push(params), { result: {} }));
    const playlist: EnginePlaylist = {
      id: "custom-1",
      name: "Día",
      active: false,
      interval_min: 30,
      rule: { kind: "time_of_day", morning: [video("/m1.mp4"), video("/m2.mp4")], afternoon: [], night: [] },
    };
    const refresh = vi.fn();
    render(
      <I18nProvider>
        <PlaylistDetail client={client} playlist={playlist} windows={windows} screens={["1"]} history={[]} refresh={refresh} onBack={() => {}} initialEditing />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: t("playlists.addTimeBlock") }));
    await act(settle);
    const schedule = (updates[0] as { schedule: TimeSlot[] }).schedule;
    expect(schedule.map((s) => [s.id, s.window.start_minutes, s.items.length])).toEqual([
      ["morning", 360, 2],
      ["afternoon", 720, 0],
      ["night", 1080, 0],
      ["slot-4", 360, 0],
    ]);
    expect(refresh).toHaveBeenCalled();
    fireEvent.click(screen.getAllByRole("button", { name: t("playlists.moveDown") })[0]);
    await act(settle);
    expect(updates[1]).toEqual({ id: "custom-1", slot_items: { morning: [video("/m2.mp4"), video("/m1.mp4")] } });
    expect((screen.getByRole("button", { name: t("playlists.intervalDecrease") }) as HTMLButtonElement).disabled).toBe(false);
  });
});
