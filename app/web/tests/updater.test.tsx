import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { type DownloadEvent, type Update, type UpdaterDriver, type Updater, useUpdater } from "../src/flows/updater";
import { I18nProvider } from "../src/i18n/i18n";
import { UpdatesCard } from "../src/views/settings/UpdatesCard";
import { settle } from "./helpers";

/** A driver whose every step is scripted; `log` records the calls in order. */
function scriptedDriver(overrides: Partial<UpdaterDriver> = {}) {
  const log: string[] = [];
  let events: DownloadEvent[] = [{ event: "Started", contentLength: 200 }, { event: "Progress", chunkLength: 50 }, { event: "Finished" }];
  let installFailure: unknown = null;
  let gate: Promise<void> = Promise.resolve();
  const update: Update = {
    version: "0.3.0",
    currentVersion: "0.2.0",
    body: "  Faster  ",
    date: null,
    async downloadAndInstall(onEvent) {
      log.push("download");
      for (const e of events) {
        onEvent(e);
        await gate;
      }
      if (installFailure) throw installFailure;
    },
    close: async () => void log.push("close"),
  };
  const driver: UpdaterDriver = {
    inApp: () => true,
    check: async () => (log.push("check"), update),
    prepareDaemonForUpdate: async () => void log.push("prepare"),
    abortDaemonUpdate: async () => void log.push("abort"),
    relaunch: async () => void log.push("relaunch"),
    ...overrides,
  };
  return {
    driver,
    log,
    update,
    setEvents: (e: DownloadEvent[]) => (events = e),
    failInstall: (e: unknown) => (installFailure = e),
    hold: (p: Promise<void>) => (gate = p),
  };
}

function mount(driver: UpdaterDriver, autoCheck = false) {
  const view: { current: Updater | null } = { current: null };
  function Probe() {
    view.current = useUpdater({ driver, autoCheck, startupDelayMs: 1500 });
    return <UpdatesCard updater={view.current} />;
  }
  const rendered = render(
    <I18nProvider>
      <Probe />
    </I18nProvider>,
  );
  return { view: view as { current: Updater }, ...rendered };
}

describe("updater", () => {
  it("checks quietly after start and offers the update on the card", async () => {
    vi.useFakeTimers();
    const s = scriptedDriver();
    const { view } = mount(s.driver, true);
    expect(s.log).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(view.current.status).toBe("available");
    expect(screen.getByText("Faster")).toBeTruthy();
    expect(screen.getByText("v0.3.0")).toBeTruthy();
  });

  it("reports up to date at once outside the app and stays silent on quiet failures", async () => {
    vi.useFakeTimers();
    const outside = scriptedDriver({ inApp: () => false });
    const a = mount(outside.driver);
    await act(() => a.view.current.checkForUpdates());
    expect(a.view.current.status).toBe("up-to-date");
    expect(outside.log).toEqual([]);
    a.unmount();

    let fail = false;
    const s = scriptedDriver();
    const check = s.driver.check;
    s.driver.check = () => (fail ? Promise.reject(new Error("offline")) : check());
    const b = mount(s.driver);
    await act(() => b.view.current.checkForUpdates({ quiet: true }));
    fail = true;
    await act(() => b.view.current.checkForUpdates({ quiet: true }));
    expect(b.view.current.status).toBe("available");
    await act(() => b.view.current.checkForUpdates({ quiet: false }));
    expect([b.view.current.status, b.view.current.error]).toEqual(["error", "offline"]);
    act(() => b.view.current.dismissError());
    expect(b.view.current.status).toBe("available");
  });

  it("installs with progress, stops the engine and relaunches; a second install is ignored", async () => {
    vi.useFakeTimers();
    const s = scriptedDriver();
    let release!: () => void;
    s.hold(new Promise<void>((resolve) => (release = resolve)));
    const { view } = mount(s.driver);
    await act(() => view.current.checkForUpdates());
    act(() => void view.current.installUpdate());
    await settle();
    act(() => void view.current.installUpdate());
    expect([view.current.status, view.current.progress]).toEqual(["downloading", 0]);
    await act(async () => release());
    await settle();
    expect(s.log).toEqual(["check", "download", "prepare", "relaunch"]);
    expect([view.current.status, view.current.progress]).toEqual(["installing", 100]);
  });

  it("shows an indeterminate 35 % bar without a content length", async () => {
    vi.useFakeTimers();
    const s = scriptedDriver();
    s.setEvents([{ event: "Started" }, { event: "Progress", chunkLength: 10 }]);
    s.hold(new Promise(() => {}));
    const { view } = mount(s.driver);
    await act(() => view.current.checkForUpdates());
    act(() => void view.current.installUpdate());
    await settle();
    expect(view.current.progress).toBeNull();
    expect(screen.getByText("Descargando…")).toBeTruthy();
    expect((screen.getByRole("progressbar").firstChild as HTMLElement).style.width).toBe("35%");
  });

  it.each([
    ["the download fails", { install: new Error("download failed: 404") }, ["check", "download"], "download failed: 404"],
    ["preparing the engine fails", { prepare: "busy" }, ["check", "download", "prepare", "abort"], "busy"],
    ["the relaunch fails", { relaunch: new Error("restart failed") }, ["check", "download", "prepare", "relaunch", "abort"], "restart failed"],
  ])("hands the engine back when %s", async (_, failures, log, message) => {
    vi.useFakeTimers();
    const s = scriptedDriver();
    if ("install" in failures) s.failInstall(failures.install);
    if ("prepare" in failures)
      s.driver.prepareDaemonForUpdate = async () => {
        s.log.push("prepare");
        throw failures.prepare;
      };
    if ("relaunch" in failures)
      s.driver.relaunch = async () => {
        s.log.push("relaunch");
        throw failures.relaunch;
      };
    const { view } = mount(s.driver);
    await act(() => view.current.checkForUpdates());
    await act(() => view.current.installUpdate());
    expect(s.log).toEqual(log);
    expect([view.current.status, view.current.error]).toEqual(["error", message]);
    expect(screen.getByRole("button", { name: "Reintentar" })).toBeTruthy();
  });

  it("closes the held update when unmounted, and one a late check brings", async () => {
    vi.useFakeTimers();
    const s = scriptedDriver();
    const a = mount(s.driver);
    await act(() => a.view.current.checkForUpdates());
    a.unmount();
    expect(s.log).toEqual(["check", "close"]);
    let answer!: (u: Update) => void;
    const late = scriptedDriver();
    late.driver.check = () => new Promise((resolve) => (answer = resolve));
    const b = mount(late.driver);
    act(() => void b.view.current.checkForUpdates());
    b.unmount();
    await act(async () => answer(late.update));
    expect(late.log).toEqual(["close"]);
  });

  it("checks on the card's button", async () => {
    vi.useFakeTimers();
    const s = scriptedDriver({ check: async () => null });
    mount(s.driver);
    fireEvent.click(screen.getByRole("button", { name: "Buscar ahora" }));
    await settle();
    expect(screen.getByText(/está al día/)).toBeTruthy();
  });
});
