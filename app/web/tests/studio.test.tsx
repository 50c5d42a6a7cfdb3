import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { TimerState } from "../src/engine/types";
import { I18nProvider } from "../src/i18n/i18n";
import {
  POMODORO_FIELDS,
  clockBias,
  commitDuration,
  cycleDots,
  isOwnRingColor,
  overlayTarget,
  remainingSeconds,
  ringColorCss,
  ringShare,
  targetLabel,
} from "../src/views/studio/studio";
import { StudioView } from "../src/views/studio/StudioView";
import { OverlayDrawing, StudioPreview } from "../src/views/studio/StudioPreview";
import { connected, settle } from "./helpers";

const running = (patch: Partial<TimerState> = {}): TimerState => ({
  mode: "discreet",
  phase: "focus",
  focus_completed: 0,
  paused: false,
  ends_at_unix: 1000,
  remaining_secs: 600,
  ...patch,
});

describe("studio clock", () => {
  it.each([
    ["0.8 s ahead", running({ remaining_secs: 600.8 }), 400, 0.8],
    ["2 s ahead", running({ remaining_secs: 602 }), 400, 0],
    ["paused", running({ paused: true, remaining_secs: 600.8 }), 400, 0],
    ["no end", running({ ends_at_unix: null }), 400, 0],
    ["no timer", null, 400, 0],
  ])("bias when %s", (_, timer, now, bias) => {
    expect(clockBias(timer, now)).toBeCloseTo(bias);
  });

  it("shows the engine's time with the bias, and a paused timer's own remaining time", () => {
    const t = running({ remaining_secs: 600.8 });
    expect(remainingSeconds(t, 400, clockBias(t, 400))).toBeCloseTo(600.8);
    expect(remainingSeconds(running({ paused: true, ends_at_unix: null, remaining_secs: 42 }), 999, 0)).toBe(42);
    expect(remainingSeconds(running(), 2000, 0)).toBe(0);
  });

  it("clamps the ring and counts dots only in discreet mode", () => {
    expect([ringShare(null, 0, 1500), ringShare(running(), 1, 1500), ringShare(running(), 3000, 1500), ringShare(running(), 5, 0)]).toEqual([0.68, 0.02, 1, 0]);
    expect(cycleDots(running({ focus_completed: 30 }), { pomodoro_long_every: 20 })).toEqual({ total: 12, done: 12 });
    expect(cycleDots(running({ mode: "study" }), {})).toBeNull();
  });

  it.each([
    ["0", 25, 1],
    ["300", 25, 120],
    ["abc", 25, null],
    ["", 25, null],
    ["25", 25, null],
    ["24.6", 25, null],
    ["30.4", 25, 30],
  ])("commits %j over %i as %j", (text, value, committed) => {
    expect(commitDuration(text, POMODORO_FIELDS[0], value)).toBe(committed);
  });

  it("reads custom ring colours and falls back to teal", () => {
    expect([ringColorCss({ custom: "#38BDF8" }), ringColorCss("white"), ringColorCss("plaid"), ringColorCss(undefined)]).toEqual([
      "#38BDF8",
      "rgba(255, 255, 255, 0.9)",
      "rgba(41, 181, 168, 0.95)",
      "rgba(41, 181, 168, 0.95)",
    ]);
  });
});

describe("overlay target", () => {
  const screens = [{ id: "1", name: "Built-in Retina Display" }, { id: "2" }];
  const numbered = (n: number) => `Screen ${n}`;
  it.each([
    ["the ring by default", {}, screens, null],
    ["the counter by default", { overlay_style_pomodoro: "counter" }, screens, "Built-in Retina Display"],
    ["the counter without screens", { overlay_style_pomodoro: "counter" }, [], null],
    ["a chosen screen without a name", { overlay_screen: "2" }, screens, "Screen 2"],
    ["a screen no longer connected", { overlay_screen: "9" }, screens, "9"],
    ["every screen, chosen", { overlay_style_pomodoro: "studio", overlay_screen: "all" }, screens, null],
  ])("%s is named %j", (_, config, list, name) => {
    expect(targetLabel(overlayTarget(config, list), list, numbered)).toBe(name);
  });

  it.each([
    ["teal", false],
    [{ custom: "#38BDF8" }, false],
    [{ custom: "#123456" }, true],
    [{ custom: "" }, false],
  ])("ring colour %j is an own colour: %s", (ring, own) => {
    expect(isOwnRingColor({ ring_color: ring })).toBe(own);
  });
});

describe("studio view", () => {
  it("starts, pauses, resumes and stops the engine's timer", async () => {
    vi.useFakeTimers();
    localStorage.setItem("kestara.lang", "en");
    const { client, engine } = await connected();
    render(
      <I18nProvider>
        <StudioView client={client} />
      </I18nProvider>,
    );
    await act(settle);
    fireEvent.click(screen.getByRole("button", { name: "Start study" }));
    await act(settle);
    expect(engine.state.timer).toMatchObject({ mode: "study", paused: false });
    expect(screen.getByRole("timer").textContent).toBe("50:00");
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    await act(settle);
    expect(engine.state.timer).toMatchObject({ paused: true });
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    await act(settle);
    expect(engine.state.timer).toMatchObject({ paused: false });
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await act(settle);
    expect(engine.state.timer).toBeNull();
    expect(screen.getByRole("button", { name: "Start focus" })).toBeTruthy();
  });

  /** The view in English over an engine whose ring colour is the given custom one. */
  async function withCustomRing(hex: string) {
    vi.useFakeTimers();
    localStorage.setItem("kestara.lang", "en");
    const { client, engine } = await connected();
    (engine.state.config as Record<string, unknown>).ring_color = { custom: hex };
    await client.getState();
    render(
      <I18nProvider>
        <StudioView client={client} />
      </I18nProvider>,
    );
    await act(settle);
    return engine;
  }
  const ownColourMarked = () => document.querySelector(".studio-custom-color")!.classList.contains("is-active");

  it("shows the Sky swatch pressed for its hex in capitals, and saves a typed duration clamped", async () => {
    const engine = await withCustomRing("#38BDF8");
    expect(screen.getByRole("button", { name: "Sky" }).getAttribute("aria-pressed")).toBe("true");
    expect(ownColourMarked()).toBe(false);
    const field = screen.getByRole("spinbutton", { name: /^Focus/ });
    fireEvent.change(field, { target: { value: "300" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(settle);
    expect((engine.state.config as Record<string, unknown>).pomodoro_focus_min).toBe(120);
  });

  it("shows each style's hint on its card and marks an own ring colour", async () => {
    await withCustomRing("#123456");
    const ring = screen.getByRole("radio", { name: /^Ring/ });
    expect(ring.textContent).toContain("A thin ring around the screen fills as time passes");
    expect(ring.getAttribute("title")).toBeNull();
    expect(ownColourMarked()).toBe(true);
  });
});

describe("studio preview", () => {
  it("shows the counter's durations per mode and the studio style's dots clamped to 8", () => {
    localStorage.setItem("kestara.lang", "en");
    const { container } = render(
      <I18nProvider>
        <StudioPreview config={{}} style="counter" color="teal" screenName="DP-1" current={null} />
      </I18nProvider>,
    );
    expect(container.querySelector(".overlay-drawing")!.textContent).toBe("25:0025 / 5 / 15 · 4");
    fireEvent.click(screen.getByRole("button", { name: "Study" }));
    expect(container.querySelector(".overlay-drawing")!.textContent).toBe("50:0050 / 10");
    expect(screen.getByText("Dimmed")).toBeTruthy();
    const studio = render(
      <I18nProvider>
        <OverlayDrawing style="studio" color="teal" mode="discreet" config={{ pomodoro_long_every: 11 }} sample="25:00" />
      </I18nProvider>,
    );
    expect(studio.container.querySelectorAll(".timer-dot")).toHaveLength(8);
  });
});
