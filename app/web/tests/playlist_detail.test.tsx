import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, translator } from "../src/i18n/i18n";
import { PlaylistDetail } from "../src/views/playlists/PlaylistDetail";
import type { EnginePlaylist } from "../src/views/playlists/PlaylistsView";
import {
  currentSlot,
  defaultDaySlots,
  formatMinutes,
  keptCollapsed,
  parseClock,
  routinePresetSlots,
  routineSchedule,
  slotChange,
  steppedInterval,
  timelineShare,
  windowContains,
  withCollapsed,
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

describe("collapsed time slots", () => {
  it("flip one by one, forget a slot that left, and keep the same set when nothing changed", () => {
    const none: ReadonlySet<string> = new Set();
    const one = withCollapsed(none, "a", true);
    expect([...withCollapsed(one, "b", true)]).toEqual(["a", "b"]);
    expect(withCollapsed(one, "a", true)).toBe(one);
    expect([...withCollapsed(one, "a", false)]).toEqual([]);
    expect(keptCollapsed(one, ["a", "b"])).toBe(one);
    expect([...keptCollapsed(withCollapsed(one, "b", true), ["b", "c"])]).toEqual(["b"]);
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
        <PlaylistDetail client={client} playlist={playlist} windows={windows} weather={null} screens={["1"]} history={[]} refresh={refresh} onBack={() => {}} initialEditing />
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

describe("PlaylistDetail's time blocks, menu and picker", () => {
  const slotted = (schedule: TimeSlot[]): EnginePlaylist => ({ id: "custom-2", name: "Rutina", active: false, interval_min: 30, rule: { kind: "time_of_day", schedule } as never });
  const toggleOf = (name: string) => screen.getByRole("button", { name });
  const expanded = (name: string) => toggleOf(name).getAttribute("aria-expanded");

  it("collapses one slot at a time, keeps that across saves and opens a new slot and a pressed segment", async () => {
    const { engine, client } = await connected();
    const updates: { schedule?: TimeSlot[] }[] = [];
    engine.handle("playlist_update", (params) => (updates.push(params as never), { result: {} }));
    let schedule: TimeSlot[] = [{ ...block("a", 360, 600), items: [video("/a.mp4")] }, { ...block("b", 600, 720), items: [video("/b1.mp4"), video("/b2.mp4")] }];
    const view = (next: TimeSlot[]) => (
      <I18nProvider>
        <PlaylistDetail client={client} playlist={slotted(next)} windows={windows} weather={null} screens={[]} history={[]} refresh={() => {}} onBack={() => {}} />
      </I18nProvider>
    );
    const { rerender } = render(view(schedule));
    fireEvent.click(toggleOf("a"));
    expect([expanded("a"), expanded("b")]).toEqual(["false", "true"]);
    expect(document.querySelector('[data-slot="a"]')?.textContent).not.toContain("a.mp4");
    // An edit of the other slot comes back as a new playlist: "a" stays collapsed.
    fireEvent.click(within(document.querySelector('[data-slot="b"]') as HTMLElement).getAllByRole("button", { name: t("playlists.moveDown") })[0]);
    await act(settle);
    schedule = updates[0].schedule!;
    expect(schedule[1].items.map((i) => i.path)).toEqual(["/b2.mp4", "/b1.mp4"]);
    rerender(view(schedule));
    expect([expanded("a"), expanded("b")]).toEqual(["false", "true"]);
    // A new block starts expanded; a timeline press turns editing on and expands its slot.
    rerender(view(withTimeBlock(schedule)));
    expect(expanded("12:00")).toBe("true");
    expect(screen.queryByText(t("playlists.intervalLabel"))).toBeNull();
    fireEvent.click(within(screen.getByRole("group", { name: t("playlists.timelineLabel") })).getAllByRole("button")[0]);
    expect(expanded("a")).toBe("true");
    expect(screen.getByText(t("playlists.intervalLabel"))).toBeTruthy();
    expect((within(document.querySelector('[data-slot="a"]') as HTMLElement).getByRole("textbox", { name: t("playlists.slotNameLabel") }) as HTMLInputElement).value).toBe("a");
  });

  it("shows the saved name and times again after a value it refused or the engine refused", async () => {
    const { engine, client } = await connected();
    const updates: { schedule: TimeSlot[] }[] = [];
    engine.handle("playlist_update", (params) =>
      (params as unknown as { schedule: TimeSlot[] }).schedule[0].label === "taken" ? { error: "invalid schedule" } : (updates.push(params as never), { result: {} }),
    );
    render(
      <I18nProvider>
        <PlaylistDetail client={client} playlist={slotted([block("a", 360, 600), block("b", 600, 720)])} windows={windows} weather={null} screens={[]} history={[]} refresh={() => {}} onBack={() => {}} initialEditing />
      </I18nProvider>,
    );
    const slot = () => within(document.querySelector('[data-slot="a"]') as HTMLElement);
    const field = (label: string) => slot().getByLabelText(t(label)) as HTMLInputElement;
    const cases: [string, string, string][] = [
      ["playlists.slotStartLabel", "10:00", "06:00"], // the slot's own end
      ["playlists.slotEndLabel", "", "10:00"], // cleared
      ["playlists.slotNameLabel", "taken", "a"], // refused by the engine
    ];
    for (const [label, typed, shown] of cases) {
      fireEvent.change(field(label), { target: { value: typed } });
      expect(field(label).value).toBe(typed);
      fireEvent.blur(field(label));
      await act(settle);
      expect([label, field(label).value]).toEqual([label, shown]);
    }
    expect(updates).toEqual([]);
    fireEvent.change(field("playlists.slotStartLabel"), { target: { value: "07:30" } });
    fireEvent.blur(field("playlists.slotStartLabel"));
    await act(settle);
    expect(updates.map((u) => u.schedule[0].window)).toEqual([{ start_minutes: 450, end_minutes: 600 }]);
  });

  it("deletes through the more-actions menu, which a press outside closes", async () => {
    const { engine, client } = await connected();
    const deleted: unknown[] = [];
    engine.handle("playlist_delete", (params) => (deleted.push(params), { result: {} }));
    const onBack = vi.fn();
    render(
      <I18nProvider>
        <PlaylistDetail client={client} playlist={slotted([block("a", 0, 60)])} windows={windows} weather={null} screens={[]} history={[]} refresh={() => {}} onBack={onBack} />
      </I18nProvider>,
    );
    expect(screen.queryByRole("button", { name: t("playlists.delete") })).toBeNull();
    const more = screen.getByRole("button", { name: t("playlists.moreActions") });
    fireEvent.click(more);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(more);
    fireEvent.click(screen.getByRole("menuitem", { name: t("playlists.delete") }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: t("playlists.delete") }));
    await act(settle);
    expect(deleted).toEqual([{ id: "custom-2" }]);
    expect(onBack).toHaveBeenCalled();
  });

  it("shows a weather playlist's block with the way to the settings, and waits for the weather", async () => {
    const { client } = await connected();
    const onOpenSettings = vi.fn();
    const rainy = (reason: string | null): EnginePlaylist => ({ id: "rainy", name: "playlists.rainy", preset: true, rule: { kind: "weather", condition: "rain" }, items: [], blocked_reason: reason });
    const view = (reason: string | null, weather: { enabled: boolean; condition: null; location: unknown }) => (
      <I18nProvider>
        <PlaylistDetail client={client} playlist={rainy(reason)} windows={windows} weather={weather} screens={[]} history={[]} refresh={() => {}} onBack={() => {}} onOpenSettings={onOpenSettings} />
      </I18nProvider>
    );
    const { rerender } = render(view("weather_disabled", { enabled: false, condition: null, location: null }));
    expect(screen.getByText(t("playlists.blockedWeatherDisabled"))).toBeTruthy();
    expect(screen.queryByRole("button", { name: t("playlists.moreActions") })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: t("nav.settings") }));
    rerender(view("weather_unavailable", { enabled: true, condition: null, location: null }));
    expect(screen.getByText(t("settings.weatherStatusNeedsLocation"))).toBeTruthy();
    expect(screen.getByText(t("playlists.weatherWaiting"))).toBeTruthy();
    rerender(view("weather_unavailable", { enabled: true, condition: null, location: { latitude: 1, longitude_east: 2 } }));
    expect(screen.getByText(t("playlists.blockedWeatherUnavailable"))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: t("playlists.openSettings") }));
    expect(onOpenSettings).toHaveBeenCalledTimes(2);
  });

  it("finds catalog items in the picker and adds a downloaded one to the slot", async () => {
    const { engine, client } = await connected();
    const updates: unknown[] = [];
    engine.handle("playlist_update", (params) => (updates.push(params), { result: {} }));
    const web = { id: "cv:fox-dawn", title: "Fox · Dawn", kind: "Image", mediaUrl: "/v1/assets/fox.png", previewUrl: "" };
    const search = vi.fn(async (q: string) =>
      q === "boom" ? { items: [], error: "catalog backend responded 500" } : { items: q === "fox" ? ([web] as never[]) : [], error: null },
    );
    const pool: EnginePlaylist = { id: "custom-3", name: "Mía", items: [video("/old.mp4")], interval_min: 30, rule: null };
    render(
      <I18nProvider>
        <PlaylistDetail client={client} playlist={pool} windows={windows} weather={null} screens={[]} history={[]} refresh={() => {}} onBack={() => {}} search={search} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: t("playlists.addWallpapers") }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText(t("playlists.pickerCatalog"))).toBeTruthy();
    const ask = async (q: string) => {
      fireEvent.change(within(dialog).getByPlaceholderText(t("playlists.pickerSearchPlaceholder")), { target: { value: q } });
      fireEvent.click(within(dialog).getByRole("button", { name: t("playlists.pickerSearch") }));
      await act(settle);
    };
    await ask("boom");
    expect(within(dialog).getByRole("alert").textContent).toBe(t("playlists.errorGeneric"));
    await ask("nothing");
    expect(within(dialog).getByText(t("playlists.pickerNoResults"))).toBeTruthy();
    await ask("fox");
    fireEvent.click(within(dialog).getByRole("button", { name: /Fox/ }));
    await act(settle);
    expect(within(dialog).getByRole("status").textContent).toBe(t("playlists.pickerDownloading"));
    const job = (engine.state.downloads as unknown as { id: string; apply: boolean; label: string }[])[0];
    expect([job.apply, job.label]).toEqual([false, "Fox · Dawn"]);
    await act(async () => engine.publishDownloads([{ ...job, status: "done", path: "/cache/fox.png", kind: "Image" }] as never));
    await act(settle);
    expect(updates).toEqual([{ id: "custom-3", items: [video("/old.mp4"), { path: "/cache/fox.png", kind: "Image" }] }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
