import { afterEach, expect, vi } from "vitest";
import { cleanup } from "@testing-library/react";
import { installedFakeShell, uninstallFakeShell } from "../src/testing/fakeShell";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  const shell = installedFakeShell();
  uninstallFakeShell();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("style");
  // The fake shell must stay inside the contract's declared answers and events.
  expect(shell?.violations ?? []).toEqual([]);
});
