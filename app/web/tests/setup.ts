import { afterEach, expect, vi } from "vitest";
import { cleanup } from "@testing-library/react";
import { LANGUAGES, loadTable } from "../src/i18n/languages";
import { installedFakeShell, uninstallFakeShell } from "../src/testing/fakeShell";

// The app fetches a language's table on first use; the tests render with every table in.
await Promise.all(LANGUAGES.map(({ code }) => loadTable(code)));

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
