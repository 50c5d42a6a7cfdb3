import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../src/i18n/i18n";
import { LANGUAGES } from "../src/i18n/languages";
import { AccountClient, memoryTokenStore } from "../src/service/account";
import { App } from "../src/shell/App";
import { DeepLinkHandler } from "../src/stores/deepLink";
import { CrashReportFlow } from "../src/stores/crashReports";
import { MoveToApplicationsFlow } from "../src/stores/moveToApps";
import { installFakeShell } from "../src/testing/fakeShell";
import { ThemeProvider } from "../src/theme/theme";
import { CrashReportDialog } from "../src/views/dialogs/CrashReportDialog";
import { DeepLinkDialog } from "../src/views/dialogs/DeepLinkDialog";
import { MoveToAppsDialog } from "../src/views/dialogs/MoveToAppsDialog";
import { OnboardingDialog } from "../src/views/onboarding/OnboardingDialog";
import { SettingsView } from "../src/views/settings/SettingsView";
import { SECTIONS } from "../src/views/settings/tables";
import { StudioView } from "../src/views/studio/StudioView";
import { connected, settle } from "./helpers";

/** The shell over a fake app; `prepare` sets the fake's answers before the first render. */
async function renderApp(prepare: (shell: ReturnType<typeof installFakeShell>) => void = () => {}) {
  const shell = installFakeShell();
  prepare(shell);
  render(
    <ThemeProvider>
      <I18nProvider>
        <App />
      </I18nProvider>
    </ThemeProvider>,
  );
  await act(settle);
  return shell;
}

const methods = (received: string[]) => received.map((line) => JSON.parse(line).method as string);

describe("app flows", () => {
  it("shows onboarding on the first start only", async () => {
    vi.useFakeTimers();
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Omitir" }));
    expect(localStorage.getItem("kestara.onboarded")).toBe("1");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("names a staged built-in meeting wallpaper by its title in onboarding", async () => {
    vi.useFakeTimers();
    const staged = "/home/someone/.cache/kestara/media/duskline-anime7.mp4";
    await renderApp((shell) => {
      Object.assign(shell.engine.state.config as Record<string, unknown>, {
        screen_share_enabled: true,
        screen_share_wallpaper: { path: staged, kind: "Video" },
      });
      shell.answer("stage_duskline_media", staged);
    });
    fireEvent.click(within(screen.getByRole("dialog")).getAllByRole("button", { name: /Aplicar/ })[0]);
    await act(settle);
    expect(screen.getByText(/al compartir tu pantalla se muestra/).textContent).toBe(
      "El modo reunión está activo: al compartir tu pantalla se muestra Cometa de verano",
    );
  });

  it("runs the start-up link once and every forwarded one", async () => {
    vi.useFakeTimers();
    localStorage.setItem("kestara.onboarded", "1");
    const shell = await renderApp((s) => s.answer("url_scheme_take_pending", "kestara://pause"));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(methods(shell.engine.received).filter((m) => m === "pause")).toHaveLength(1);
    act(() => shell.emit("kestara://url", "kestara://view/settings"));
    await act(settle);
    expect(document.querySelector("main")!.className).toBe("app-main app-main--settings");
  });

  it("offers an update on the pill after the quiet start-up check", async () => {
    vi.useFakeTimers();
    localStorage.setItem("kestara.onboarded", "1");
    await renderApp((s) =>
      s.answer("plugin:updater|check", { rid: 7, version: "0.3.0", currentVersion: "0.2.0", date: null, body: null }),
    );
    await act(() => vi.advanceTimersByTimeAsync(1600));
    fireEvent.click(screen.getByRole("button", { name: /0\.3\.0/ }));
    await act(settle);
    expect(screen.getByRole("region", { name: "Actualizaciones" }).textContent).toContain("0.3.0");
  });
});

describe("every language", () => {
  it.each(LANGUAGES.map((l) => l.code))("%s shows no key path and no placeholder", async (code) => {
    vi.useFakeTimers();
    localStorage.setItem("kestara.lang", code);
    const { client } = await connected();
    const account = new AccountClient(async () => null, memoryTokenStore());
    const link = new DeepLinkHandler(client, "https://svc.test", async () => null);
    link.handleUrl("kestara://apply?url=%2Fhome%2Fme%2Fa.mp4", { onOpen() {}, onView() {} });
    const crash = new CrashReportFlow({ list: async () => [], read: async () => "", send: async () => {}, storage: localStorage });
    (crash as unknown as { set(s: unknown): void }).set({ phase: "ask", payload: { process: "kestarad", app_version: "0.2.0", os: "x", captured_at: "y", exception: "z", stack: [] }, file: "f" });
    const move = new MoveToApplicationsFlow(async () => ({ status: "moved" }));
    move.onStatus({ offer: true, destination: "/x" });
    const { container } = render(
      <ThemeProvider>
        <I18nProvider>
          <SettingsView client={client} account={account} onAccountChanged={() => {}} />
          <StudioView client={client} />
          <DeepLinkDialog handler={link} />
          <CrashReportDialog flow={crash} />
          <MoveToAppsDialog flow={move} />
          <OnboardingDialog screens={2} apply={async () => true} onDone={() => {}} meetingOn meetingName={null} onToggleMeeting={() => {}} curated={[]} featured={async () => ({ items: [], degraded: false })} />
        </I18nProvider>
      </ThemeProvider>,
    );
    await act(settle);
    const texts: string[] = [];
    for (const [, , label] of SECTIONS) {
      const button = container.querySelectorAll(".settings__section")[SECTIONS.findIndex(([, , l]) => l === label)] as HTMLElement;
      fireEvent.click(button);
      await act(settle);
      texts.push(document.body.textContent ?? "");
    }
    const all = texts.join("\n");
    expect(all).not.toMatch(/\b(settings|studio|account|updates|onboarding|urlScheme|crashReport|moveToApplications|shortcuts|theme)\.[a-zA-Z]/);
    expect(all).not.toMatch(/\{[a-zA-Z]+\}/);
  });
});
