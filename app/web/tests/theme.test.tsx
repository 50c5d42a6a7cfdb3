import { act, render, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyStoredDensity } from "../src/theme/density";
import { ThemeProvider, useTheme } from "../src/theme/theme";
import { mockColorScheme } from "./media";

afterEach(() => {
  vi.unstubAllGlobals();
});

const wrapper = ({ children }: { children: ReactNode }) => <ThemeProvider>{children}</ThemeProvider>;
const dataTheme = () => document.documentElement.dataset.theme;

describe("ThemeProvider", () => {
  it.each([
    ["nothing", null, "auto", "dark"],
    ["light", "light", "light", "light"],
    ["an unknown value", "sepia", "auto", "dark"],
  ])("starts from %s stored without writing the choice", (_, stored, choice, theme) => {
    mockColorScheme(true);
    if (stored) localStorage.setItem("kestara.theme", stored);
    const { result } = renderHook(() => useTheme(), { wrapper });
    expect(result.current).toMatchObject({ choice, theme });
    expect(dataTheme()).toBe(theme);
    expect(localStorage.getItem("kestara.theme")).toBe(stored);
  });

  it("starts on auto when storage throws", () => {
    mockColorScheme(false);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { result } = renderHook(() => useTheme(), { wrapper });
    expect(result.current).toMatchObject({ choice: "auto", theme: "light" });
  });

  it("follows the system only under auto and stores a choice when made", () => {
    const system = mockColorScheme(false);
    const { result, unmount } = renderHook(() => useTheme(), { wrapper });
    act(() => system.set(true));
    expect(dataTheme()).toBe("dark");
    act(() => result.current.setChoice("light"));
    expect(localStorage.getItem("kestara.theme")).toBe("light");
    act(() => system.set(false));
    act(() => system.set(true));
    expect(dataTheme()).toBe("light");
    act(() => result.current.setChoice("auto"));
    expect(dataTheme()).toBe("dark");
    unmount();
    expect(system.listenerCount()).toBe(0);
  });

  it("refuses use outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Orphan() {
      useTheme();
      return null;
    }
    expect(() => render(<Orphan />)).toThrow("useTheme must be used within <ThemeProvider>");
  });
});

describe("density", () => {
  it.each([
    ["compact", "0.7"],
    ["large", "1.35"],
    ["comfortable", "1"],
    [null, "1"],
    ["huge", "1"],
  ])("%s stored sets --f-density %s", (stored, value) => {
    if (stored) localStorage.setItem("kestara.density", stored);
    applyStoredDensity();
    expect(document.documentElement.style.getPropertyValue("--f-density")).toBe(value);
  });
});
