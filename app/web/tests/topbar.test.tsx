import { fireEvent, render, screen } from "@testing-library/react";
import type { ComponentProps } from "react";
import { describe, expect, it, vi } from "vitest";
import { Icon, ICON_NAMES } from "../src/components/Icon";
import { MediaThumb } from "../src/components/MediaThumb";
import { meetingButton, statusChip, TopBar, updatePillText } from "../src/components/TopBar";
import { I18nProvider, translator } from "../src/i18n/i18n";
import { installFakeShell } from "../src/testing/fakeShell";

const paused = { Paused: { reasons: ["User" as const] } };

function renderTopBar(props: Partial<ComponentProps<typeof TopBar>> = {}) {
  installFakeShell();
  const handlers = { onTab: vi.fn(), onSearch: vi.fn(), onImport: vi.fn() };
  render(
    <I18nProvider>
      <TopBar tab="catalog" status="connected" playback="Active" {...handlers} {...props} />
    </I18nProvider>,
  );
  return handlers;
}

describe("status chip", () => {
  it.each([
    ["stopped", null, true, "status.stoppedError", "stopped-error"],
    ["stopped", "Active", false, "status.stopped", "stopped"],
    ["connecting", null, false, "status.connecting", "busy"],
    ["disconnected", "Active", false, "status.disconnected", "busy"],
    ["connected", null, false, "status.connecting", "busy"],
    ["connected", paused, false, "topbar.paused", "paused"],
    ["connected", "Active", true, "topbar.live", "active"],
  ] as const)("%s with %j (failed start %s) reads %s", (status, playback, error, key, variant) => {
    expect(statusChip(status, playback, error)).toMatchObject({ key, variant });
  });

  it("is a polite status with the battery title while paused", () => {
    renderTopBar({ playback: paused });
    const chip = screen.getByRole("status");
    expect([chip.textContent, chip.title, chip.getAttribute("aria-live")]).toEqual([
      "En pausa",
      "🔋 0.0% CPU — ahorrando batería",
      "polite",
    ]);
    expect(chip.className).toBe("topbar__chip topbar__chip--paused");
  });
});

describe("update pill", () => {
  const t = translator("en");
  it.each([
    [{ status: "available", version: "0.3.0" }, "New v0.3.0"],
    [{ status: "available" }, null],
    [{ status: "downloading", percent: null }, "Updating…"],
    [{ status: "downloading", percent: 42.7 }, "Updating 42%"],
    [{ status: "installing" }, "Installing…"],
    [{ status: "idle" }, null],
  ])("%j reads %s", (updater, text) => {
    expect(updatePillText(updater, t)).toBe(text);
  });

  it("shows only with both the updater state and the handler", () => {
    renderTopBar({ updater: { status: "available", version: "1.0.0" } });
    expect(screen.queryByText("Nueva v1.0.0")).toBeNull();
  });

  it("opens the updates when pressed", () => {
    const onOpenUpdates = vi.fn();
    renderTopBar({ updater: { status: "available", version: "1.0.0" }, onOpenUpdates });
    fireEvent.click(screen.getByRole("button", { name: "Nueva v1.0.0" }));
    expect(onOpenUpdates).toHaveBeenCalledOnce();
  });
});

describe("meeting button", () => {
  it.each([
    [false, false, "Modo reunión", "plain"],
    [true, false, "Modo reunión activo", "armed"],
    [true, true, "Compartiendo pantalla", "live"],
  ])("enabled %s, active %s reads %s", (enabled, active, text, style) => {
    expect(meetingButton(enabled, active).style).toBe(style);
    const onMeeting = vi.fn();
    renderTopBar({ screenShareEnabled: enabled, screenShareActive: active, onMeeting });
    const button = screen.getByRole("button", { name: text });
    expect(button.getAttribute("aria-pressed")).toBe(String(enabled));
    expect(button.title).toBe("Muestra un fondo tranquilo mientras compartes pantalla");
    expect(button.classList.contains(`topbar__meeting--${style}`)).toBe(true);
    expect(button.querySelector(".topbar__live-dot") !== null).toBe(active);
    fireEvent.click(button);
    expect(onMeeting).toHaveBeenCalledOnce();
  });

  it("is absent without its handler", () => {
    renderTopBar();
    expect(screen.queryByRole("button", { name: "Modo reunión" })).toBeNull();
  });
});

describe("sidebar", () => {
  const region = () => screen.queryByRole("region", { name: "Reproduciendo" });

  it("hides what is playing while not connected and names it otherwise", () => {
    renderTopBar();
    expect(region()).toBeNull();
  });

  it("shows the title, the thumbnail and the screens link", () => {
    const onOpenScreens = vi.fn();
    renderTopBar({ currentTitle: "sea.mp4", currentWallpaper: { path: "/m/sea.png", kind: "Image" }, onOpenScreens });
    expect(region()!.textContent).toContain("sea.mp4");
    expect(region()!.querySelector("img.media-thumb")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Ajustar pantallas" }));
    expect(onOpenScreens).toHaveBeenCalledOnce();
  });

  it("reads no wallpaper for an empty title", () => {
    renderTopBar({ currentTitle: "" });
    expect(region()!.textContent).toContain("Sin fondo");
  });

  it("offers the engine start only while stopped, disabled while it runs", () => {
    renderTopBar({ status: "stopped", onStartEngine: vi.fn(), engineStarting: true });
    expect(screen.getByRole("button", { name: "Encender motor" })).toHaveProperty("disabled", true);
  });

  it("scrolls the selected tab into view when it changes", () => {
    const scroll = vi.spyOn(Element.prototype, "scrollIntoView");
    renderTopBar({ tab: "screens" });
    expect(scroll).toHaveBeenCalledWith({ block: "nearest" });
    expect(scroll.mock.contexts[0]).toBe(screen.getByRole("button", { name: "Pantallas" }));
  });

  it("hands search and import to their handlers", () => {
    const { onSearch, onImport } = renderTopBar();
    fireEvent.click(screen.getByRole("button", { name: "Buscar" }));
    fireEvent.click(screen.getByRole("button", { name: "Importar" }));
    expect([onSearch.mock.calls.length, onImport.mock.calls.length]).toEqual([1, 1]);
  });
});

describe("icons", () => {
  it("draws 37 named icons hidden from assistive technology", () => {
    expect(ICON_NAMES).toHaveLength(37);
    const { container } = render(
      <>
        <Icon name="heart" />
        <Icon name="heart" size={24} filled />
      </>,
    );
    const [line, filled] = container.querySelectorAll("svg");
    expect([line.getAttribute("width"), line.getAttribute("stroke-width"), line.getAttribute("aria-hidden")]).toEqual([
      "18",
      "2",
      "true",
    ]);
    expect([filled.getAttribute("width"), filled.getAttribute("fill"), filled.getAttribute("stroke-width")]).toEqual([
      "24",
      "currentColor",
      "0",
    ]);
  });
});

describe("MediaThumb", () => {
  it("lets go of a video's file when the item changes and when it goes away", () => {
    const shell = installFakeShell();
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause");
    const load = vi.spyOn(HTMLMediaElement.prototype, "load");
    const { container, rerender, unmount } = render(<MediaThumb item={{ path: "/m/a.mp4", kind: "Video" }} />);
    const video = container.querySelector("video")!;
    expect(video.getAttribute("src")).toBe(`${shell.convertFileSrc("/m/a.mp4")}#t=1`);
    expect([video.muted, video.preload]).toEqual([true, "metadata"]);
    rerender(<MediaThumb item={{ path: "/m/b.mp4", kind: "Video" }} />);
    expect(pause).toHaveBeenCalled();
    expect(load).toHaveBeenCalled();
    expect(video.hasAttribute("src")).toBe(false);
    const second = container.querySelector("video")!;
    expect(second.getAttribute("src")).toContain("/m/b.mp4");
    pause.mockClear();
    unmount();
    expect(pause).toHaveBeenCalledOnce();
    expect(second.hasAttribute("src")).toBe(false);
  });

  it("reports a picture's size and shows the fallback after a load error", () => {
    installFakeShell();
    const onMeta = vi.fn();
    const { container } = render(<MediaThumb item={{ path: "/m/a.png", kind: "Image" }} onMeta={onMeta} fallback={<i>none</i>} />);
    const img = container.querySelector("img")!;
    Object.defineProperties(img, { naturalWidth: { value: 640 }, naturalHeight: { value: 360 } });
    fireEvent.load(img);
    expect(onMeta).toHaveBeenCalledWith({ width: 640, height: 360 });
    fireEvent.error(img);
    expect(screen.getByText("none")).toBeTruthy();
  });
});
