import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DusklineCatalog } from "../src/catalog/builtIn";
import { toggleMeetingMode } from "../src/flows/meetingMode";
import { I18nProvider } from "../src/i18n/i18n";
import type { CatalogItem } from "../src/service/catalog";
import { installFakeShell } from "../src/testing/fakeShell";
import { CURATED_IDS, OnboardingDialog, type OnboardingProps } from "../src/views/onboarding/OnboardingDialog";
import { settle } from "./helpers";

const curated = CURATED_IDS.map((id) => DusklineCatalog.find((item) => item.id === id)).filter((i): i is CatalogItem => !!i);

function renderOnboarding(props: Partial<OnboardingProps> = {}) {
  installFakeShell();
  localStorage.setItem("kestara.lang", "en");
  const all: OnboardingProps = {
    screens: 1,
    apply: vi.fn(async () => true),
    onDone: vi.fn(),
    meetingOn: false,
    meetingName: null,
    onToggleMeeting: vi.fn(),
    curated,
    ...props,
  };
  render(
    <I18nProvider>
      <OnboardingDialog {...all} />
    </I18nProvider>,
  );
  return all;
}

describe("onboarding", () => {
  it("offers the curated picks and stays on the first step when an apply fails", async () => {
    vi.useFakeTimers();
    expect(curated).toHaveLength(4);
    let ok = false;
    const props = renderOnboarding({ apply: vi.fn(async () => ok) });
    const cards = screen.getAllByRole("button", { name: /Apply$/ });
    expect(cards).toHaveLength(4);
    fireEvent.click(cards[0]);
    await act(settle);
    expect(screen.getByRole("alert").textContent).toBe("Could not apply the wallpaper");
    ok = true;
    fireEvent.click(screen.getAllByRole("button", { name: /Apply$/ })[1]);
    await act(settle);
    expect(props.apply).toHaveBeenLastCalledWith(curated[1]);
    expect(screen.getByText("1 screen found")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Meeting mode" }));
    expect(props.onToggleMeeting).toHaveBeenCalledWith(true);
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(props.onDone).toHaveBeenCalled();
  });

  it("loads the featured feed without curated picks, with a retry after a failure", async () => {
    vi.useFakeTimers();
    let fail = true;
    const featured = vi.fn(async () => {
      if (fail) throw new Error("offline");
      return { items: [...DusklineCatalog].slice(0, 9), degraded: false };
    });
    renderOnboarding({ curated: [], featured });
    await act(settle);
    expect(screen.getByText("The catalog could not be loaded")).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await act(settle);
    expect(featured).toHaveBeenLastCalledWith({ feed: "featured" });
    expect(screen.getAllByRole("button", { name: /Apply$/ })).toHaveLength(6);
  });

  it("skips at any step", () => {
    const props = renderOnboarding();
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    expect(props.onDone).toHaveBeenCalled();
  });
});

describe("meeting switch", () => {
  const config = { fps_cap: 30, screen_share_enabled: false, screen_share_wallpaper: null };

  it("takes the bundled example as an image", async () => {
    const client = { setConfig: vi.fn(async () => ({})) };
    expect(await toggleMeetingMode(client, config, true, async (rel) => `/opt/Corvane.app/Contents/Resources/${rel}`)).toBeNull();
    expect(client.setConfig).toHaveBeenCalledWith({
      fps_cap: 30,
      screen_share_enabled: true,
      screen_share_wallpaper: { path: "/opt/Corvane.app/Contents/Resources/examples/calm-1.png", kind: "Image" },
    });
  });

  it("stores nothing when the example cannot be found, or without a configuration", async () => {
    const client = { setConfig: vi.fn(async () => ({})) };
    expect(await toggleMeetingMode(client, config, true, async () => Promise.reject(new Error("not bundled: examples/calm-1.png")))).toBe(
      "not bundled: examples/calm-1.png",
    );
    expect(await toggleMeetingMode(client, undefined, true, async (rel) => rel)).toBeNull();
    expect(client.setConfig).not.toHaveBeenCalled();
  });
});
