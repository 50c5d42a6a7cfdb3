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

// jsdom lays nothing out, so it has no scrolling into view.
Element.prototype.scrollIntoView = function scrollIntoView() {};

// Nor does it play media: these stand in for the element's playback calls.
HTMLMediaElement.prototype.play = function play() {
  return Promise.resolve();
};
HTMLMediaElement.prototype.pause = function pause() {};
HTMLMediaElement.prototype.load = function load() {};
