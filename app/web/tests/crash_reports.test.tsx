import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../src/i18n/i18n";
import {
  CrashReportFlow,
  type CrashFlowParts,
  type CrashFs,
  isReportName,
  listReports,
  parseCrash,
  parseIps,
  redact,
  sendCrashReport,
} from "../src/stores/crashReports";
import { CRASH_REPORTS_DIR, installFakeShell } from "../src/testing/fakeShell";
import { CrashReportDialog } from "../src/views/dialogs/CrashReportDialog";
import { settle } from "./helpers";

const fixture = (name: string) => readFileSync(join(import.meta.dirname, "fixtures", name), "utf8");

describe("crash report reading", () => {
  it("reads the app's own .crash form, only the crashed thread's frames", () => {
    expect(parseCrash(fixture("kestarad-2026-12-16-101010.crash"))).toEqual({
      process: "kestarad",
      app_version: "0.2.0",
      os: "Debian GNU/Linux 12 (bookworm) 6.1.0-28-amd64",
      captured_at: "2026-12-16 10:10:10 +0000",
      exception: "SIGSEGV — code 1 at 0x0",
      stack: [
        "0  /home/alice/bin/kestarad(+0x1a2b) [0x55d0c0de1a2b]",
        "1  libc.so.6  0x29d90 __libc_start_call_main",
        "2  kestarad  0x4f1 main serial_number: ABC123456 from bob@example.org",
      ],
    });
    expect(parseCrash("Version: 1\n")).toBeNull();
  });

  it("reads an .ips report, falling back to the header's name", () => {
    expect(parseIps(fixture("kestara-ui-2026-12-16-100000.ips"))).toEqual({
      process: "kestara-ui",
      app_version: "0.2.0",
      os: "macOS 14.1 (23B74)",
      captured_at: "2026-12-16 10:00:00.00 +0000",
      exception: "EXC_BAD_ACCESS (SIGSEGV, KERN_INVALID_ADDRESS at 0x0)",
      stack: ["kestara-ui 0x1000 crash_here + 12", "?", "libsystem 0xff /Users/someone/x"],
    });
    expect(parseIps('{"name":"kestarad"}\n{}')?.process).toBe("kestarad");
    expect(parseIps("{}\n{}")).toBeNull();
    expect(parseIps("{}")).toBeNull();
  });

  it.each([
    ["/Users/someone/Library/x", "~/Library/x"],
    ["at /Users/someone", "at ~"],
    ["'/home/alice' and \"/home/bob\"", "'~' and \"~\""],
    ["mail a.b+c@mail.example.org now", "mail [email] now"],
    ["serial_number: ABC123456", 'serial_number: "[redacted]"'],
    ['"Serial Number"="C02XK1-ABC"', '"Serial Number"="[redacted]"'],
    ["serial number: 12345", "serial number: 12345"],
  ])("redacts %s", (input, output) => {
    expect(redact(input)).toBe(output);
  });

  it.each([
    ["kestarad-2026-05-01-101010.ips", true],
    ["kestara-ui.crash", true],
    ["kestarad.ips.sync", false],
    ["kestaradx.ips", false],
    ["other.crash", false],
    ["kestarad-1.txt", false],
  ])("takes %s as a report: %s", (name, taken) => {
    expect(isReportName(name)).toBe(taken);
  });
});

/** A report folder in memory, through the Linux lister's fs parts. */
function memoryFs(files: Record<string, { text: string; mtimeMs: number }>, missing = false): CrashFs & { files: typeof files } {
  const dir = "/state/crash-reports";
  return {
    files,
    dir: async () => dir,
    readDir: async () => {
      if (missing) throw "read_dir failed: No such file or directory";
      return Object.keys(files).map((name) => ({ name, isFile: true }));
    },
    stat: async (path) => ({ mtimeMs: files[path.slice(dir.length + 1)].mtimeMs }),
  };
}

function flowOver(fs: ReturnType<typeof memoryFs>, send = vi.fn(async () => {})) {
  const parts: CrashFlowParts = {
    list: () => listReports(fs),
    read: async (path) => fs.files[path.split("/").pop()!].text,
    send,
    storage: localStorage,
  };
  return { flow: new CrashReportFlow(parts), send };
}

const crash = (mtimeMs: number) => ({ text: fixture("kestarad-2026-12-16-101010.crash"), mtimeMs });

describe("crash report flow", () => {
  it("offers nothing already there when opting in, then the newest later report once", async () => {
    localStorage.setItem("kestara.crashReports", "1");
    const fs = memoryFs({ "kestarad-a.crash": crash(100), "kestara-ui-b.crash": crash(200), "notes.txt": crash(900) });
    const { flow } = flowOver(fs);
    await flow.check();
    expect([flow.snapshot().phase, localStorage.getItem("kestara.crashReports.watermark")]).toEqual([null, "200"]);
    fs.files["kestarad-c.crash"] = crash(300);
    fs.files["kestara-ui-d.crash"] = { text: "garbage", mtimeMs: 250 };
    await flow.check();
    expect(flow.snapshot()).toMatchObject({ phase: "ask", file: "kestarad-c.crash" });
    expect(flow.snapshot().payload?.stack[0]).toBe("0  ~/bin/kestarad(+0x1a2b) [0x55d0c0de1a2b]");
    flow.dismiss();
    await flow.check();
    expect(flow.snapshot().phase).toBeNull();
  });

  it("stores a watermark when the folder does not exist yet, so the first crash is offered", async () => {
    localStorage.setItem("kestara.crashReports", "1");
    const { flow } = flowOver(memoryFs({}, true));
    await flow.check();
    expect(localStorage.getItem("kestara.crashReports.watermark")).toBe("0");
    const later = flowOver(memoryFs({ "kestarad-x.crash": crash(5) }));
    await later.flow.check();
    expect(later.flow.snapshot().phase).toBe("ask");
  });

  it("moves past an unreadable report but not past one it could not read", async () => {
    localStorage.setItem("kestara.crashReports", "1");
    localStorage.setItem("kestara.crashReports.watermark", "10");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fs = memoryFs({ "kestarad-bad.crash": { text: "nothing", mtimeMs: 20 } });
    const { flow } = flowOver(fs);
    await flow.check();
    expect(warn).toHaveBeenCalledWith("crash report unreadable — skipped", "kestarad-bad.crash");
    expect(localStorage.getItem("kestara.crashReports.watermark")).toBe("20");
    fs.files["kestarad-later.crash"] = crash(30);
    const failing = new CrashReportFlow({
      list: () => listReports(fs),
      read: () => Promise.reject(new Error("io")),
      send: async () => {},
      storage: localStorage,
    });
    await failing.check();
    expect(warn).toHaveBeenCalledWith("crash scan failed");
    expect(localStorage.getItem("kestara.crashReports.watermark")).toBe("20");
    warn.mockRestore();
  });

  it("does nothing without the opt-in, and 'never' turns it off", async () => {
    const { flow } = flowOver(memoryFs({ "kestarad-a.crash": crash(1) }));
    await flow.check();
    expect(localStorage.getItem("kestara.crashReports.watermark")).toBeNull();
    localStorage.setItem("kestara.crashReports", "1");
    localStorage.setItem("kestara.crashReports.watermark", "0");
    await flow.check();
    flow.never();
    expect([flow.snapshot().phase, localStorage.getItem("kestara.crashReports")]).toEqual([null, "0"]);
  });

  it("shows the exact record as text and sends it on the user's word", async () => {
    vi.useFakeTimers();
    localStorage.setItem("kestara.crashReports", "1");
    localStorage.setItem("kestara.crashReports.watermark", "0");
    const { flow, send } = flowOver(memoryFs({ "kestarad-a.crash": crash(1) }));
    render(
      <I18nProvider>
        <CrashReportDialog flow={flow} />
      </I18nProvider>,
    );
    await flow.check();
    await settle();
    const dialog = screen.getByRole("dialog", { name: "¿Enviar un reporte de fallo?" });
    const shown = dialog.querySelector("pre")!.textContent!;
    expect(JSON.parse(shown)).toEqual(flow.snapshot().payload);
    expect(shown).toContain('\\"[redacted]\\"');
    expect(shown).toContain("[email]");
    fireEvent.click(screen.getByRole("button", { name: /Enviar/ }));
    await settle();
    expect(send).toHaveBeenCalledWith(JSON.parse(shown));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the app's report folder", () => {
  it("lists our reports through the fs commands, and a missing folder as empty", async () => {
    const shell = installFakeShell();
    expect(await listReports()).toEqual([]);
    for (const [name, at] of [["kestarad-2026-12-16-101010.crash", 5], ["notes.txt", 9], ["kestara-ui-2026-12-16-101011.crash", 7]] as const) {
      shell.files.set(`${CRASH_REPORTS_DIR}/${name}`, "Process: x");
      shell.fileTimes.set(`${CRASH_REPORTS_DIR}/${name}`, at);
    }
    expect((await listReports()).map((r) => [r.file.name, r.file.mtimeMs])).toEqual([
      ["kestarad-2026-12-16-101010.crash", 5],
      ["kestara-ui-2026-12-16-101011.crash", 7],
    ]);
  });
});

describe("crash report upload", () => {
  it.each([
    [204, null],
    [200, "crash report send failed (200)"],
    [0, "crash report send failed (0)"],
  ])("status %i", async (status, error) => {
    const fetchMock = vi.spyOn(globalThis, "fetch").mockImplementation(async () => {
      if (status === 0) throw new TypeError("network");
      return new Response(status === 204 ? null : "{}", { status });
    });
    const payload = { process: "p", app_version: "v", os: "o", captured_at: "c", exception: "e", stack: [] };
    const result = await sendCrashReport(payload, "https://svc.test").then(() => null, (e: Error) => e.message);
    expect(result).toBe(error);
    const [url, init] = fetchMock.mock.calls[0];
    expect([String(url), init?.body]).toEqual(["https://svc.test/v1/crash", JSON.stringify(payload)]);
    fetchMock.mockRestore();
  });
});
