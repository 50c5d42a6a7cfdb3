import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, useI18n } from "../src/i18n/i18n";
import { App, tabFor } from "../src/shell/App";
import { ErrorBoundary } from "../src/shell/ErrorBoundary";
import { installFakeShell } from "../src/testing/fakeShell";
import { ThemeProvider } from "../src/theme/theme";
import { settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});

async function renderApp() {
  const shell = installFakeShell();
  // First-start onboarding has its own tests.
  localStorage.setItem("kestara.onboarded", "1");
  const i18n: { current?: ReturnType<typeof useI18n> } = {};
  function Probe() {
    i18n.current = useI18n();
    return null;
  }
  render(
    <ThemeProvider>
      <I18nProvider>
        <App />
        <Probe />
      </I18nProvider>
    </ThemeProvider>,
  );
  await act(settle);
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  return { shell, engine: shell.engine, i18n, advance };
}

const main = () => document.querySelector("main")!;
async function click(element: HTMLElement) {
  fireEvent.click(element);
  await act(settle);
}
const sentLanguages = (received: string[]) => received.filter((line) => line.includes("set_ui_language"));

describe("navigation", () => {
  it("selects each tab with its title, aria-current and main class, scrolling to the top", async () => {
    await renderApp();
    expect(screen.getByRole("heading", { level: 1 })).toHaveProperty("textContent", "Catálogo");
    const tabs: [string, string][] = [
      ["Explorar", "explore"],
      ["Studio", "studio"],
      ["Playlists", "playlists"],
      ["Biblioteca", "library"],
      ["Pantallas", "screens"],
      ["Ajustes", "settings"],
      ["Catálogo", "catalog"],
    ];
    for (const [label, id] of tabs) {
      main().scrollTop = 120;
      await click(screen.getByRole("button", { name: label }));
      expect(screen.getAllByRole("heading", { level: 1 })[0].textContent).toBe(label);
      expect(screen.getByRole("button", { name: label }).getAttribute("aria-current")).toBe("page");
      expect(screen.getAllByRole("button").filter((b) => b.getAttribute("aria-current"))).toHaveLength(1);
      expect(main().className).toBe(`app-main app-main--${id}`);
      expect(main().scrollTop).toBe(0);
      // The tabs whose views are still to come show an empty placeholder.
      if (id === "screens") expect(main().textContent).toBe("");
    }
    expect(tabFor("scenes")).toBe("catalog");
  });

  it("opens explore from the search button and the library from import", async () => {
    await renderApp();
    await click(screen.getByRole("button", { name: "Buscar" }));
    expect(main().className).toBe("app-main app-main--explore");
    await click(screen.getByRole("button", { name: "Importar" }));
    expect(main().querySelector("[data-view=library]")).toBeTruthy();
  });

  it("unmounts the view while the window is hidden and mounts it again when shown", async () => {
    const { shell } = await renderApp();
    await click(screen.getByRole("button", { name: "Biblioteca" }));
    const reshow: (() => void)[] = [
      () => shell.emit("kestara://window-shown", null),
      () => fireEvent.focus(window),
      () => {
        vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
        fireEvent(document, new Event("visibilitychange"));
      },
    ];
    for (const show of reshow) {
      act(() => shell.emit("kestara://window-hidden", null));
      expect(main().childElementCount).toBe(0);
      expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Biblioteca");
      act(show);
      expect(main().querySelector("[data-view=library]")).toBeTruthy();
    }
  });

  it("asks ui_ready once and hides the window through quit_app", async () => {
    const { shell } = await renderApp();
    expect(shell.commandsNamed("ui_ready")).toHaveLength(1);
    await click(screen.getByRole("button", { name: "Cerrar ventana" }));
    expect(shell.commandsNamed("quit_app")).toHaveLength(1);
    expect(main().childElementCount).toBe(0);
  });
});

describe("engine language", () => {
  it("tells the engine once per change while connected and again after every reconnect", async () => {
    const { engine, i18n, advance } = await renderApp();
    expect(sentLanguages(engine.received)).toEqual([expect.stringContaining('"params":{"lang":"es"}')]);
    act(() => i18n.current!.setLang("ja"));
    await act(settle);
    expect(sentLanguages(engine.received)).toHaveLength(2);
    expect(sentLanguages(engine.received)[1]).toContain('"lang":"ja"');
    await act(async () => {
      engine.close();
      await settle();
    });
    expect(document.querySelector(".topbar__chip")!.textContent).toBe("再接続中…");
    await advance(250);
    await act(settle);
    expect(sentLanguages(engine.received)).toHaveLength(3);
    expect(sentLanguages(engine.received)[2]).toContain('"lang":"ja"');
  });
});

describe("engine banner", () => {
  it("shows a restart for 8 s, fresh for each restart", async () => {
    const { shell, advance } = await renderApp();
    act(() => shell.emit("daemon://restarted", null));
    expect(screen.getByText("El motor se reinició")).toBeTruthy();
    await advance(5_000);
    act(() => shell.emit("daemon://restarted", null));
    await advance(7_999);
    expect(screen.queryByText("El motor se reinició")).toBeTruthy();
    await advance(1);
    expect(screen.queryByText("El motor se reinició")).toBeNull();
  });

  it("never draws gave-up while connected", async () => {
    const { shell } = await renderApp();
    act(() => shell.emit("daemon://gave-up", null));
    expect(screen.queryByText("El motor no arranca; ver log")).toBeNull();
  });

  it("offers to start the engine after giving up and goes once connected", async () => {
    const { shell, engine, advance } = await renderApp();
    engine.running = false;
    act(() => engine.close());
    await act(settle);
    act(() => shell.emit("daemon://gave-up", null));
    const pill = () => screen.queryByText("El motor no arranca; ver log");
    shell.answer("restart_stopped_daemon", false);
    await click(within(pill()!).getByRole("button", { name: "Encender motor" }));
    expect(pill()).toBeTruthy();
    shell.fail("restart_stopped_daemon", "boom");
    await click(within(pill()!).getByRole("button", { name: "Encender motor" }));
    expect(pill()).toBeTruthy();
    engine.running = true;
    shell.answer("restart_stopped_daemon", true);
    await click(within(pill()!).getByRole("button", { name: "Encender motor" }));
    await advance(0);
    expect(pill()).toBeNull();
    expect(within(document.querySelector(".workspace-sidebar")!).getByRole("status", { name: "" }).textContent).toBe("En vivo");
  });

  it("closes with ×", async () => {
    const { shell } = await renderApp();
    act(() => shell.emit("daemon://restarted", null));
    await click(screen.getByRole("button", { name: "Cerrar" }));
    expect(screen.queryByText("El motor se reinició")).toBeNull();
  });
});

describe("engine starter and status", () => {
  it("starts a stopped engine from the sidebar and shows a failed start", async () => {
    const { shell } = await renderApp();
    const chip = () => document.querySelector(".topbar__chip")!.textContent;
    act(() => shell.emit("daemon://stopped", null));
    expect(chip()).toBe("Motor detenido");
    shell.answer("restart_stopped_daemon", false);
    await click(screen.getByRole("button", { name: "Encender motor" }));
    expect(chip()).toBe("Motor detenido — no se pudo encender");
    shell.answer("restart_stopped_daemon", true);
    await click(screen.getByRole("button", { name: "Encender motor" }));
    await act(settle);
    expect(chip()).toBe("En vivo");
    expect(screen.queryByRole("button", { name: "Encender motor" })).toBeNull();
  });

  it("names the current wallpaper by its file, and shows nothing while not connected", async () => {
    const { engine } = await renderApp();
    const now = () => screen.queryByRole("region", { name: "Reproduciendo" });
    expect(now()!.textContent).toContain("Sin fondo");
    const item = { path: "/home/a/Videos/sea.mp4", kind: "Video" };
    engine.state.current = item;
    act(() => engine.broadcast("WallpaperApplied", { item }));
    await act(settle);
    expect(now()!.textContent).toContain("sea.mp4");
    engine.running = false;
    act(() => engine.close());
    await act(settle);
    expect(now()).toBeNull();
  });
});

describe("error boundary", () => {
  it("shows the Spanish card, logs the error and renders again on Reintentar", async () => {
    const shell = installFakeShell();
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    function Fragile() {
      if (fail) throw new Error("the view broke");
      return <p>view</p>;
    }
    function Harness() {
      const [, force] = useState(0);
      return (
        <ErrorBoundary>
          <Fragile />
          <button onClick={() => force((n) => n + 1)}>again</button>
        </ErrorBoundary>
      );
    }
    render(<Harness />);
    const card = screen.getByRole("alert");
    expect(within(card).getByRole("heading").textContent).toBe("Ocurrió un error en la interfaz");
    expect(card.textContent).toContain(
      "Tu fondo de pantalla sigue funcionando en segundo plano. Puedes reintentar o recargar la vista sin perder tu sesión.",
    );
    expect(card.textContent).toContain("the view broke");
    within(card).getByRole("button", { name: "Recargar vista" });
    await act(settle);
    expect(shell.uiLog).toHaveLength(1);
    expect(shell.uiLog[0]).toMatch(/ ui_error \[react\] the view broke \(at Fragile/);
    fail = false;
    fireEvent.click(within(card).getByRole("button", { name: "Reintentar" }));
    expect(screen.getByText("view")).toBeTruthy();
  });
});
