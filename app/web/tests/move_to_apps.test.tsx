import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../src/i18n/i18n";
import { MoveToApplicationsFlow, type MoveAnswer } from "../src/stores/moveToApps";
import { MoveToAppsDialog } from "../src/views/dialogs/MoveToAppsDialog";
import { settle } from "./helpers";

const offer = { offer: true, destination: "/home/me/.local/lib/kestara/Corvane.app" };

describe("move to applications", () => {
  it("is not asked again for the declined version, but is for another", () => {
    const flow = new MoveToApplicationsFlow(async () => ({ status: "moved" }));
    flow.onStatus(offer);
    expect(flow.snapshot().phase).toBe("ask");
    flow.notNow();
    flow.onStatus(offer);
    expect(flow.snapshot().phase).toBeNull();
    expect(localStorage.getItem("kestara.moveToApps.dismissedVersion")).toBe("0.2.0");
    const newer = new MoveToApplicationsFlow(async () => ({ status: "moved" }), "0.3.0");
    newer.onStatus(offer);
    expect(newer.snapshot().phase).toBe("ask");
  });

  it.each([
    ["moved", { status: "moved" }, null],
    ["nothing to do", { status: "nothingToDo" }, null],
    ["a copy exists", { status: "needsConfirmation" }, "confirm"],
    ["failed", { status: "failed", destination: "" }, "error"],
  ] as const)("closes or asks on: %s", async (_, answer, phase) => {
    const flow = new MoveToApplicationsFlow(async () => answer as MoveAnswer);
    flow.onStatus(offer);
    await flow.move();
    expect(flow.snapshot()).toEqual({ phase, destination: offer.destination, busy: false });
  });

  it("runs one move at a time and shows the error when the call fails", async () => {
    vi.useFakeTimers();
    let finish!: (a: MoveAnswer) => void;
    const mover = vi.fn(() => new Promise<MoveAnswer>((resolve) => (finish = resolve)));
    const flow = new MoveToApplicationsFlow(mover);
    render(
      <I18nProvider>
        <MoveToAppsDialog flow={flow} />
      </I18nProvider>,
    );
    flow.onStatus(offer);
    await settle();
    expect(screen.getByRole("dialog")).toBeTruthy();
    void flow.move();
    void flow.move();
    expect(mover).toHaveBeenCalledTimes(1);
    finish({ status: "needsConfirmation", destination: "/opt/Corvane.app" });
    await settle();
    expect(flow.snapshot().destination).toBe("/opt/Corvane.app");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failing = new MoveToApplicationsFlow(() => Promise.reject("disk full"));
    failing.onStatus(offer);
    await failing.replace();
    expect(failing.snapshot().phase).toBe("error");
    expect(warn).toHaveBeenCalledWith("move_to_applications failed", "disk full");
    failing.onStatus(offer);
    expect(failing.snapshot().phase).toBe("error");
    warn.mockRestore();
  });
});
