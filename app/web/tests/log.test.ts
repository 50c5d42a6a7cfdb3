import { beforeEach, describe, expect, it, vi } from "vitest";
import { setShell } from "../src/shell/bridge";
import { installErrorHooks } from "../src/shell/errorHooks";
import { logUiError, oneLine } from "../src/shell/log";
import { detectPlatform, markPlatform } from "../src/shell/platform";
import { installFakeShell } from "../src/testing/fakeShell";
import { settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});

const text = (line: string) => line.replace(/^\S+ ui_error \[\w+\] /, "");

describe("UI log lines", () => {
  it("sends one line of at most 280 characters after the time and source", async () => {
    const shell = installFakeShell();
    logUiError("window", `${"word \n\t".repeat(200)}`);
    await settle();
    expect(shell.uiLog).toHaveLength(1);
    expect(shell.uiLog[0]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ui_error \[window\] word word/);
    expect(shell.uiLog[0]).not.toMatch(/[\n\t]/);
    expect(text(shell.uiLog[0]).length).toBeLessThanOrEqual(280);
  });

  it("cuts between code points, so an emoji at the cut stays whole", () => {
    const cut = oneLine(`${"a".repeat(279)}😀😀`);
    expect(Array.from(cut)).toHaveLength(280);
    expect(cut.endsWith("😀")).toBe(true);
    expect(oneLine(`${"a".repeat(279)}😀`)).toBe(`${"a".repeat(279)}😀`);
  });

  it("writes errors as their name and message, strings as they are", async () => {
    const shell = installFakeShell();
    logUiError("react", new TypeError("x is not a function"));
    logUiError("promise", { toString: () => "odd" });
    await settle();
    expect(shell.uiLog.map(text)).toEqual(["TypeError: x is not a function", "odd"]);
  });

  it("logs uncaught errors and unhandled rejections from the window", async () => {
    const shell = installFakeShell();
    const win = new EventTarget() as unknown as Window;
    installErrorHooks(win);
    win.dispatchEvent(Object.assign(new Event("error"), { error: new Error("boom"), message: "Uncaught" }));
    win.dispatchEvent(Object.assign(new Event("error"), { error: null, message: "Script error." }));
    win.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "nope" }));
    await settle();
    expect(shell.uiLog.map((line) => line.replace(/^\S+ /, ""))).toEqual([
      "ui_error [window] Error: boom",
      "ui_error [window] Script error.",
      "ui_error [promise] nope",
    ]);
  });

  it("never re-enters itself when ui_log fails or throws", async () => {
    const shell = installFakeShell();
    shell.fail("ui_log", "ipc down");
    const rejections = vi.fn();
    process.on("unhandledRejection", rejections);
    logUiError("window", "first");
    await settle();
    process.off("unhandledRejection", rejections);
    expect(rejections).not.toHaveBeenCalled();
    expect(shell.commandsNamed("ui_log")).toHaveLength(1);

    const invoke = vi.fn(() => {
      throw new Error("bridge gone");
    });
    setShell({ inApp: true, invoke, listen: () => () => {}, convertFileSrc: (p) => p });
    expect(() => logUiError("window", "second")).not.toThrow();
    expect(invoke).toHaveBeenCalledOnce();
  });
});

describe("platform", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)", "mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "other"],
    ["", "other"],
  ])("%s is %s", (ua, platform) => {
    expect(detectPlatform(ua)).toBe(platform);
  });

  it("marks the root element", () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (X11; LINUX x86_64)");
    markPlatform(document);
    expect(document.documentElement.dataset.os).toBe("linux");
  });
});
