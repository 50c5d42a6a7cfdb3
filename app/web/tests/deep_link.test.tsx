import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DusklineCatalog, itemById } from "../src/catalog/builtIn";
import { I18nProvider } from "../src/i18n/i18n";
import type { CatalogItem } from "../src/service/catalog";
import { buildLink, DeepLinkHandler, parseDeepLink } from "../src/stores/deepLink";
import { DeepLinkDialog } from "../src/views/dialogs/DeepLinkDialog";
import { engineSetup, settle } from "./helpers";

const long = (n: number) => "kestara://open/" + "a".repeat(n);

describe("parseDeepLink", () => {
  it.each([
    ["KESTARA://NEXT", { action: "next" }],
    ["kestara://next/", null],
    ["kestara://next?x=1", null],
    ["corvane://focus/start?mode=STUDY", { action: "focus", command: "start", mode: "study" }],
    ["corvane://focus/start?mode=study&mode=study", null],
    ["corvane://focus/start?x=1", null],
    ["corvane://focus/start", { action: "focus", command: "start", mode: "discreet" }],
    ["corvane://focus/stop?mode=study", null],
    ["corvane://focus", null],
    ["kestara://scene/Meeting", { action: "scene", id: "Meeting" }],
    ["kestara://open/duskline:foo", { action: "open", id: "duskline:foo" }],
    [long(128), { action: "open", id: "a".repeat(128) }],
    [long(129), null],
    ["kestara://open/a#b", null],
    ["kestara://op@en/a", null],
    ["kestara://apply?url=%2FUsers%2Fme%2Fa.mp4", { action: "apply", target: { type: "localPath", path: "/Users/me/a.mp4" } }],
    ["kestara://apply?url=%2Fhome%2Fme%2Fa+b%3C.png", { action: "apply", target: { type: "localPath", path: "/home/me/a+b<.png" } }],
    ["kestara://apply/%41", null],
    ["kestara://apply/abc", { action: "apply", target: { type: "id", id: "abc" } }],
    ["kestara://apply?url=%2Fa%2F..%2Fb", null],
    ["kestara://apply?url=%2Fa%2F%2Fb", null],
    ["kestara://apply?url=relative.mp4", null],
    ["kestara://apply?url=%2Fa%0Ab", null],
    ["kestara://apply?url=%E0%A4%A", null],
    ["kestara://apply?url=https%3A%2F%2Fcdn.pixabay.com%2Fv.mp4", { action: "apply", target: { type: "remoteUrl", url: "https://cdn.pixabay.com/v.mp4" } }],
    ["kestara://apply?url=https%3A%2F%2Fevilpixabay.com%2Fv.mp4", null],
    ["kestara://apply?url=https%3A%2F%2Fimages.pexels.com%3A8443%2Fv.jpg", null],
    ["kestara://apply?url=https%3A%2F%2Fimages.pexels.com%3A443%2Fv.jpg", { action: "apply", target: { type: "remoteUrl", url: "https://images.pexels.com:443/v.jpg" } }],
    ["kestara://apply?url=https%3A%2F%2Fu%3Ap%40player.vimeo.com%2Fv", null],
    ["kestara://apply?url=http%3A%2F%2Fpixabay.com%2Fv.mp4", null],
    ["kestara://view/scenes", { action: "view", view: "scenes" }],
    ["kestara://view/unknown", null],
    ["kestara://view/", null],
    ["https://next", null],
    ["kestara://pause\u0007", null],
    ["kestara://next" + "?".repeat(2049 - 14), null],
  ])("%s", (text, parsed) => {
    expect(parseDeepLink(text)).toEqual(parsed);
  });

  it("builds copy links on the corvane scheme", () => {
    expect(buildLink("//focus/start?mode=study")).toBe("corvane://focus/start?mode=study");
  });
});

function engineDouble() {
  const ok = () => vi.fn(() => Promise.resolve({}));
  return {
    next: ok(), previous: ok(), pause: ok(), resume: ok(), playlistActivate: ok(), setScene: ok(),
    timerStart: ok(), timerStop: ok(), timerPause: ok(), timerSkip: ok(), apply: ok(), applyUrl: ok(),
    whenConnected: ok(),
  };
}

describe("deep-link handler", () => {
  const hooks = { onOpen: vi.fn(), onView: vi.fn() };

  it("runs control links on a connected client and ignores bad ones with the console line", async () => {
    vi.useFakeTimers();
    const engine = engineDouble();
    const handler = new DeepLinkHandler(engine as never, "https://svc.test", async () => null);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    handler.handleUrl("kestara://scene/Auto", hooks);
    handler.handleUrl("kestara://focus/pause", hooks);
    handler.handleUrl("kestara://view/settings", hooks);
    handler.handleUrl("kestara://nope", hooks);
    await settle();
    expect(engine.setScene).toHaveBeenCalledWith(null);
    expect(engine.timerPause).toHaveBeenCalled();
    expect(hooks.onView).toHaveBeenCalledWith("settings");
    expect(warn).toHaveBeenCalledWith("kestara:// link ignored (malformed or not allowed)", "kestara://nope");
    engine.next.mockRejectedValueOnce(new Error("down"));
    handler.handleUrl("kestara://next", hooks);
    await settle();
    expect(warn).toHaveBeenCalledWith("kestara://next failed", expect.any(Error));
    warn.mockRestore();
  });

  it("asks with the full path and kind, then applies exactly that path", async () => {
    vi.useFakeTimers();
    const engine = engineDouble();
    const handler = new DeepLinkHandler(engine as never, "https://svc.test", async () => null);
    render(
      <I18nProvider>
        <DeepLinkDialog handler={handler} />
      </I18nProvider>,
    );
    handler.handleUrl("kestara://apply?url=%2Fhome%2Fme%2Fa+b%3Cc%3E.PNG", hooks);
    await settle();
    const dialog = screen.getByRole("dialog", { name: "¿Aplicar este fondo?" });
    expect(dialog.querySelector("pre")?.textContent).toBe("/home/me/a+b<c>.PNG\nImagen");
    expect(dialog.innerHTML).not.toContain("<c>");
    fireEvent.click(screen.getByRole("button", { name: "Aplicar" }));
    await settle();
    expect(engine.apply).toHaveBeenCalledWith({ path: "/home/me/a+b<c>.PNG", kind: "Image" }, []);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("fetches an item before applying it by id, with its own kind; not found is the error phase", async () => {
    vi.useFakeTimers();
    const engine = engineDouble();
    const items: Record<string, CatalogItem> = {
      still: { id: "still", kind: "Image", mediaUrl: "/images/s.jpg" } as CatalogItem,
      clip: { id: "clip", kind: "Video", mediaUrl: "/v.mp4" } as CatalogItem,
    };
    const handler = new DeepLinkHandler(engine as never, "https://svc.test", async (id) => items[id] ?? null);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const id of ["clip", "still", "gone"]) {
      handler.handleUrl(`kestara://apply/${id}`, hooks);
      await handler.confirm();
    }
    expect(engine.applyUrl.mock.calls).toEqual([
      ["https://svc.test/v1/media/dl?loop=clip", "Video", [], "clip"],
      ["https://svc.test/v1/media/dl?src=https%3A%2F%2Fsvc.test%2Fimages%2Fs.jpg", "Image", [], "still"],
    ]);
    expect(handler.snapshot().phase).toBe("error");
    expect(warn).toHaveBeenCalledWith("kestara://apply failed", expect.any(Error));
    warn.mockRestore();
  });
});

describe("built-in items by id", () => {
  const hooks = { onOpen: vi.fn(), onView: vi.fn() };

  it("answers built-in ids from the table and never asks the service for them", async () => {
    const fetchItem = vi.fn(async (id: string) => ({ item: { id, title: "Web" } as CatalogItem }));
    expect(await itemById("duskline:ultimo-tren", fetchItem)).toBe(DusklineCatalog[0]);
    expect(await itemById("duskline:no-such-item", fetchItem)).toBeNull();
    expect(fetchItem).not.toHaveBeenCalled();
    expect((await itemById("pixabay:7", fetchItem))?.title).toBe("Web");
    fetchItem.mockRejectedValueOnce(new Error("catalog backend responded 404"));
    expect(await itemById("pixabay:8", fetchItem)).toBeNull();
    expect(fetchItem.mock.calls).toEqual([["pixabay:7"], ["pixabay:8"]]);
  });

  it("applies a built-in id by its staged file, with no download link", async () => {
    vi.useFakeTimers();
    const engine = engineDouble();
    const fetchItem = vi.fn();
    const stage = vi.fn(async (item: CatalogItem) => `/cache/duskline-${item.resourceFile!.split("/")[1]}`);
    const handler = new DeepLinkHandler(engine as never, "https://svc.test", (id) => itemById(id, fetchItem), stage);
    handler.handleUrl("kestara://apply/duskline:medianoche-gt", hooks);
    await handler.confirm();
    expect(engine.apply).toHaveBeenCalledWith({ path: "/cache/duskline-car.mp4", kind: "Video" }, []);
    expect(engine.applyUrl).not.toHaveBeenCalled();
    expect(fetchItem).not.toHaveBeenCalled();
    expect(handler.snapshot().phase).toBeNull();
  });
});

describe("links that come before the engine serves", () => {
  const hooks = { onOpen: vi.fn(), onView: vi.fn() };
  const timerStarts = (received: string[]) => received.filter((line) => JSON.parse(line).method === "timer_start");
  /** The study link handed over while the client cannot reach the engine yet. */
  function studyLinkWithEngineDown() {
    const { engine, client } = engineSetup();
    engine.running = false;
    client.connect();
    new DeepLinkHandler(client, "https://svc.test", async () => null).handleUrl("kestara://focus/start?mode=study", hooks);
    return { engine, client };
  }

  it("wait for the first connection, then run once", async () => {
    vi.useFakeTimers();
    const { engine, client } = studyLinkWithEngineDown();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(client.getSnapshot().status).not.toBe("connected");
    engine.running = true;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(client.getSnapshot().status).toBe("connected");
    expect(timerStarts(engine.received)).toEqual([expect.stringContaining(`"method":"timer_start","params":{"mode":"study"}`)]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(timerStarts(engine.received)).toHaveLength(1);
    client.disconnect();
  });

  it("wait through a restart of the engine", async () => {
    vi.useFakeTimers();
    const { engine, client } = engineSetup();
    client.connect();
    await settle();
    engine.running = false;
    engine.close();
    await settle();
    const handler = new DeepLinkHandler(client, "https://svc.test", async () => null);
    handler.handleUrl("kestara://focus/start?mode=study", hooks);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(timerStarts(engine.received)).toEqual([]);
    engine.running = true;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(timerStarts(engine.received)).toHaveLength(1);
    client.disconnect();
  });

  it("run when the engine serves after the back-off's last attempt before the time-out", async () => {
    vi.useFakeTimers();
    const { engine, client } = studyLinkWithEngineDown();
    // Attempts at 0.25, 0.75, 1.75, 3.75 and 7.75 s fail; the back-off's next one would be at 15.75 s.
    await vi.advanceTimersByTimeAsync(8_000);
    engine.running = true;
    await vi.advanceTimersByTimeAsync(1_900);
    expect(timerStarts(engine.received)).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(client.getSnapshot().status).toBe("connected");
    expect(timerStarts(engine.received)).toHaveLength(1);
    client.disconnect();
  });

  it("give up after the request time-out with the console line, and run nothing later", async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { engine, client } = studyLinkWithEngineDown();
    await vi.advanceTimersByTimeAsync(9_900);
    expect(warn).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    expect(warn).toHaveBeenCalledWith("kestara://focus failed", new Error("ipc: not connected within 10000ms"));
    engine.running = true;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(client.getSnapshot().status).toBe("connected");
    expect(timerStarts(engine.received)).toEqual([]);
    client.disconnect();
    warn.mockRestore();
  });
});
