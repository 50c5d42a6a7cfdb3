import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../src/i18n/i18n";
import { AccountClient, memoryTokenStore } from "../src/service/account";
import { ThemeProvider } from "../src/theme/theme";
import { bindingSymbols, isValidBinding } from "../src/views/settings/hotkeys";
import { SettingsView } from "../src/views/settings/SettingsView";
import { cityChoice, idleChoices, sparklinePoints } from "../src/views/settings/tables";
import { connected, settle } from "./helpers";

async function renderSettings(section: string, configPatch: Record<string, unknown> = {}) {
  vi.useFakeTimers();
  localStorage.setItem("kestara.settingsSection", section);
  localStorage.setItem("kestara.lang", "en");
  const setup = await connected();
  const config = setup.engine.state.config as Record<string, unknown>;
  Object.assign(config, configPatch);
  await setup.client.getState();
  const account = new AccountClient(async () => null, memoryTokenStore());
  render(
    <ThemeProvider>
      <I18nProvider>
        <SettingsView client={setup.client} account={account} onAccountChanged={() => {}} />
      </I18nProvider>
    </ThemeProvider>,
  );
  await act(settle);
  return setup;
}

/** The params of every `set_config` the engine received. */
function configsSent(received: string[]): Record<string, unknown>[] {
  return received.map((l) => JSON.parse(l)).filter((f) => f.method === "set_config").map((f) => f.params);
}

describe("settings tables", () => {
  it("adds the current idle value to the list", () => {
    expect(idleChoices(45)).toEqual([5, 10, 15, 30, 45, 60]);
    expect(idleChoices(30)).toEqual([5, 10, 15, 30, 60]);
  });

  it.each([
    [{ latitude: 40.4168, longitude_east: -3.7038 }, "madrid"],
    [{ latitude: 40.5, longitude_east: -3.7 }, "custom"],
    [null, ""],
  ])("shows %j as %s", (location, choice) => {
    expect(cityChoice(location)).toBe(choice);
  });

  it("draws the sparkline in a 160 x 34 box scaled to the largest value", () => {
    expect(sparklinePoints([5])).toBe("");
    expect(sparklinePoints([0, 10, 5])).toBe("0.0,32.0 80.0,2.0 160.0,17.0");
    expect(sparklinePoints([0.2, 0.5])).toBe("0.0,26.0 160.0,17.0");
  });

  it.each([
    ["", true, ""],
    ["ctrl+alt+cmd+p", true, "⌃⌥⌘P"],
    ["shift+cmd+k", true, "⇧⌘K"],
    ["Option + Command + Left", true, "⌥⌘←"],
    ["shift+k", false, "shift+k"],
    ["ctrl+ctrl+k", false, "ctrl+ctrl+k"],
    ["ctrl++k", false, "ctrl++k"],
    ["ctrl+f13", false, "ctrl+f13"],
  ])("binding %j valid %s shown %j", (binding, valid, shown) => {
    expect([isValidBinding(binding), bindingSymbols(binding), bindingSymbols(binding, "mac")]).toEqual([valid, shown, shown]);
  });

  it.each([
    ["ctrl+alt+cmd+p", "Ctrl+Alt+Super+P"],
    ["shift+cmd+k", "Shift+Super+K"],
    ["Option + Command + Left", "Alt+Super+←"],
    ["ctrl+space", "Ctrl+␣"],
    ["shift+k", "shift+k"],
  ])("names %j on Linux %j", (binding, shown) => {
    expect(bindingSymbols(binding, "linux")).toBe(shown);
  });
});

describe("settings view", () => {
  it("resets with exactly the twenty defaults, in order", async () => {
    const { engine } = await renderSettings("engine", { fps_cap: 60 });
    fireEvent.click(screen.getByRole("button", { name: "Reset to defaults" }));
    await act(settle);
    const sent = configsSent(engine.received).pop()!;
    expect(Object.keys(sent)).toEqual([
      "fps_cap", "pause_on_battery_pct", "pause_on_fullscreen", "pause_on_lock", "pause_on_busy",
      "low_quality_on_battery", "idle_minutes", "hotkeys", "overlay_style_pomodoro", "ring_color",
      "pomodoro_focus_min", "pomodoro_break_min", "pomodoro_long_break_min", "pomodoro_long_every",
      "study_focus_min", "study_break_min", "weather_enabled", "weather_location", "screen_share_enabled",
      "screen_share_wallpaper",
    ]);
    expect(sent.fps_cap).toBe(30);
  });

  it.each([
    [3, "Less", 0],
    [98, "More", 100],
  ])("steps the battery threshold from %i with %s to %i", async (from, button, to) => {
    const { engine } = await renderSettings("engine", { pause_on_battery_pct: from });
    fireEvent.click(screen.getByRole("button", { name: button }));
    await act(settle);
    expect(configsSent(engine.received).pop()!.pause_on_battery_pct).toBe(to);
  });

  it("sends a frame-rate cap with the rest of the configuration", async () => {
    const { engine } = await renderSettings("engine", { idle_minutes: 45 });
    expect(screen.getByRole("button", { name: "45 minutes" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^60 fps/ }));
    await act(settle);
    expect(configsSent(engine.received).pop()).toMatchObject({ fps_cap: 60, idle_minutes: 45 });
    expect(screen.getByRole("switch", { name: "Pause with fullscreen apps" }).getAttribute("aria-checked")).toBe("true");
  });

  it("shows custom coordinates for a location that is no city", async () => {
    await renderSettings("engine", { weather_enabled: true, weather_location: { latitude: 40.5, longitude_east: -3.7 } });
    expect((screen.getByRole("spinbutton", { name: /latitude/i }) as HTMLInputElement).value).toBe("40.5");
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("custom");
  });

  it("records ⌘⇧K as shift+cmd+k, refuses Shift+K, names the duplicate, and stops on Escape", async () => {
    const { engine } = await renderSettings("hotkeys");
    const row = () => screen.getByRole("switch", { name: "Next wallpaper" }).closest(".settings-row") as HTMLElement;
    const cap = () => within(row()).getByRole("button");
    fireEvent.click(cap());
    fireEvent.keyDown(window, { key: "K", shiftKey: true });
    expect(within(row()).getByText("Not a valid shortcut")).toBeTruthy();
    fireEvent.keyDown(window, { key: "p", ctrlKey: true, altKey: true, metaKey: true });
    expect(within(row()).getByText(/already used by “Pause or resume”/)).toBeTruthy();
    expect(configsSent(engine.received)).toEqual([]);
    fireEvent.click(cap());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(cap().textContent).toBe("⌃⌥⌘→");
    fireEvent.click(cap());
    fireEvent.keyDown(window, { key: "Shift", shiftKey: true });
    fireEvent.keyDown(window, { key: "K", shiftKey: true, metaKey: true });
    await act(settle);
    expect((configsSent(engine.received).pop()!.hotkeys as Record<string, string>).next).toBe("shift+cmd+k");
    expect(cap().textContent).toBe("⇧⌘K");
  });

  it("keeps the web UI's own switches working with the engine offline, and the engine's disabled", async () => {
    vi.useFakeTimers();
    localStorage.setItem("kestara.settingsSection", "privacy");
    localStorage.setItem("kestara.lang", "en");
    const { client, engine } = await connected();
    engine.state.autostart = true;
    await client.getState();
    const account = new AccountClient(async () => null, memoryTokenStore());
    // The state from before the disconnection stays, and changes nothing any more.
    client.disconnect();
    render(
      <ThemeProvider>
        <I18nProvider>
          <SettingsView client={client} account={account} onAccountChanged={() => {}} />
        </I18nProvider>
      </ThemeProvider>,
    );
    fireEvent.click(screen.getByRole("switch", { name: "Crash reports" }));
    expect(localStorage.getItem("kestara.crashReports")).toBe("1");
    fireEvent.click(screen.getByRole("button", { name: /Engine/ }));
    expect(screen.getByText("The engine is offline; changes can't be saved now.")).toBeTruthy();
    expect(screen.getByRole("switch", { name: "Pause with fullscreen apps" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Reset to defaults" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: /Sound/ }));
    expect(screen.getByText("The engine is offline; changes can't be saved now.")).toBeTruthy();
    expect(screen.getByRole("switch", { name: "Wallpaper sound" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("switch", { name: "Soft loop" })).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: /Appearance/ }));
    expect(screen.getByRole("switch", { name: "Start at login" })).toHaveProperty("disabled", true);
  });

  it("names keys and dense screens as Linux does when the page runs there", async () => {
    document.documentElement.dataset.os = "linux";
    try {
      const { engine } = await renderSettings("hotkeys");
      expect(screen.getAllByRole("button", { name: "Ctrl+Alt+Super+P" })).toHaveLength(1);
      engine.system = { ...(engine.system as object), screens: [{ id: "1", name: "Panel", width_px: 3840, height_px: 2160, refresh_hz: 60, scale: 2 }] };
      await act(() => vi.advanceTimersByTimeAsync(2_000));
      fireEvent.click(screen.getByRole("button", { name: /Monitors/ }));
      expect(screen.getByText("3840 × 2160 · HiDPI")).toBeTruthy();
    } finally {
      delete document.documentElement.dataset.os;
    }
  });
});
