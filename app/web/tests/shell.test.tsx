import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, useI18n } from "../src/i18n/i18n";
import { App, tabFor } from "../src/shell/App";
import { ErrorBoundary } from "../src/shell/ErrorBoundary";
import { installFakeShell, RESOURCE_DIR } from "../src/testing/fakeShell";
import type { DownloadEntry } from "../src/engine/types";
import { FakeService, webItem } from "../src/testing/fakeService";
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
    }
    expect(tabFor("scenes")).toBe("catalog");
  });

  it("scrolls to the top when a collection or an item opens and when it is left", async () => {
    const service = new FakeService().install();
    try {
      const { advance } = await renderApp();
      const steps: [string, () => HTMLElement | null][] = [
        ["collection", () => document.querySelector(".collection-card")],
        ["detail", () => document.querySelector("[data-view=collection] [data-item-id]")],
      ];
      for (const [kind, target] of steps) {
        await act(() => import("../src/views/catalog/CollectionView"));
        await advance(1_000);
        main().scrollTop = 300;
        await click(target()!);
        expect([main().className, main().scrollTop]).toEqual([`app-main app-main--${kind}`, 0]);
      }
      main().scrollTop = 300;
      await click(within(document.querySelector(".workspace-sidebar")!).getByRole("button", { name: "Catálogo" }));
      expect([main().className, main().scrollTop]).toEqual(["app-main app-main--catalog", 0]);
    } finally {
      service.uninstall();
    }
  });

  it("opens explore from the search button, focused and keeping its words, and the library from import", async () => {
    const service = new FakeService().install();
    try {
      const { advance } = await renderApp();
      await click(screen.getByRole("button", { name: "Buscar" }));
      await act(() => import("../src/views/explore/ExploreView"));
      await advance(1_000);
      expect(main().className).toBe("app-main app-main--explore");
      const field = screen.getByRole<HTMLInputElement>("searchbox");
      expect(document.activeElement).toBe(field);
      // The search button again on Explore keeps the words and asks nothing new.
      fireEvent.change(field, { target: { value: "lluvia" } });
      await advance(1_000);
      field.blur();
      const queries = service.requestsTo("/v1/catalog").length;
      await click(screen.getByRole("button", { name: "Buscar" }));
      await advance(1_000);
      expect(screen.getByRole("searchbox")).toBe(field);
      expect([field.value, document.activeElement]).toEqual(["lluvia", field]);
      expect(service.requestsTo("/v1/catalog")).toHaveLength(queries);
    } finally {
      service.uninstall();
    }
    await click(screen.getByRole("button", { name: "Importar" }));
    await act(() => import("../src/views/library/LibraryView"));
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

describe("meeting picker of the top bar", () => {
  it("switches with the whole configuration, turns on with a pick and leaves the switch alone on a clear", async () => {
    const { engine } = await renderApp();
    const configs = () => engine.received.map((line) => JSON.parse(line)).filter((f) => f.method === "set_config").map((f) => f.params);
    const initial = structuredClone(engine.state.config) as Record<string, unknown>;
    const dialog = () => screen.getByRole("dialog", { name: "Fondo de reunión" });

    await click(screen.getByRole("button", { name: "Modo reunión" }));
    // The picker's script loads when first shown.
    await act(() => import("../src/components/MeetingModePicker"));
    await act(settle);
    expect(within(dialog()).getByRole("button", { name: "Cerrar" })).toBeTruthy();
    await click(within(dialog()).getByRole("switch", { name: "Modo reunión" }));
    expect(configs()).toEqual([{ ...initial, screen_share_enabled: true }]);
    expect(within(dialog()).getByRole("switch").getAttribute("aria-checked")).toBe("true");
    await click(within(dialog()).getByRole("switch"));
    expect(configs()[1]).toEqual({ ...initial, screen_share_enabled: false });

    await click(within(dialog()).getByText("Degradado sereno"));
    const calm = { path: `${RESOURCE_DIR}/examples/calm-1.png`, kind: "Image" };
    expect(configs()[2]).toEqual({ ...initial, screen_share_enabled: true, screen_share_wallpaper: calm });
    expect(screen.queryByRole("dialog")).toBeNull();

    await click(screen.getByRole("button", { name: "Modo reunión activo" }));
    await click(within(dialog()).getByRole("switch"));
    await click(within(dialog()).getByRole("button", { name: "Quitar" }));
    expect(configs().slice(3)).toEqual([
      { ...initial, screen_share_enabled: false, screen_share_wallpaper: calm },
      { ...initial, screen_share_enabled: false, screen_share_wallpaper: null },
    ]);
  });
});

describe("a web item applied by this window", () => {
  it("is named by its title while it plays; its page relates only the service's items and follows the screens", async () => {
    const service = new FakeService().install();
    service.items = [webItem("w1", { title: "Mar en calma" }), webItem("w2", { title: "Río lento" })];
    try {
      const { engine, advance } = await renderApp();
      await advance(1_000);
      const card = () => document.querySelector<HTMLElement>('[data-grid] [data-item-id="w1"]')!;
      await click(within(card().parentElement!).getByRole("button", { name: "Poner de fondo" }));
      const [request] = engine.received.map((line) => JSON.parse(line)).filter((f) => f.method === "apply_url").map((f) => f.params);
      // The engine applies the file as it lands, and says so before the queue shows it done.
      const item = { path: "/cache/kestara/media/8f3a.mp4", kind: "Video" };
      engine.state.current = item;
      act(() => engine.broadcast("WallpaperApplied", { item }));
      const entry = (engine.state.downloads as unknown as DownloadEntry[]).find((e) => e.url === request.url)!;
      Object.assign(entry, { status: "done", path: item.path, downloaded_bytes: 100, total_bytes: 100 });
      act(() => engine.publishDownloads(engine.state.downloads as unknown as DownloadEntry[]));
      await act(settle);
      const now = () => screen.getByRole("region", { name: "Reproduciendo" }).textContent;
      expect(now()).toContain("Mar en calma");
      expect(now()).not.toContain("8f3a.mp4");

      // Another file applied from elsewhere is named by its file.
      const other = { path: "/home/a/Videos/sea.mp4", kind: "Video" };
      engine.state.current = other;
      act(() => engine.broadcast("WallpaperApplied", { item: other }));
      await act(settle);
      expect(now()).toContain("sea.mp4");

      fireEvent.doubleClick(card());
      // The page's script loads when first shown.
      await act(() => import("../src/views/detail/DetailView"));
      await advance(1_000);
      expect([...document.querySelectorAll(".related-item")].map((e) => e.getAttribute("data-item-id"))).toEqual(["w2"]);

      // The screens' names are asked again for the next item and when the engine's screens change.
      const systemAsks = () => engine.received.filter((line) => line.includes('"get_system"')).length;
      const asked = systemAsks();
      await click(document.querySelector<HTMLElement>(".related-item")!);
      expect(document.querySelector("[data-view=detail]")!.getAttribute("data-item-id")).toBe("w2");
      expect(systemAsks()).toBe(asked + 1);
      engine.state.screens = ["1", "2"];
      act(() => engine.broadcast("StateChanged", "Active"));
      await act(settle);
      expect(systemAsks()).toBe(asked + 2);
    } finally {
      service.uninstall();
    }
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
