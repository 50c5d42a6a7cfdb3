import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEntry } from "../src/engine/types";
import { I18nProvider, translator } from "../src/i18n/i18n";
import type { CatalogItem } from "../src/service/catalog";
import type { FakeEngine } from "../src/testing/fakeEngine";
import { AddToPlaylistDialog, addedItems } from "../src/views/dialogs/AddToPlaylistDialog";
import type { EnginePlaylist } from "../src/views/playlists/PlaylistsView";
import { connected, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
const t = translator("es");
const video = (path: string) => ({ path, kind: "Video" as const });
const stock = { id: "pixabay:5", title: "Río", kind: "Video", mediaUrl: "https://cdn.example/rio.mp4", previewUrl: "https://cdn.example/rio.jpg" } as CatalogItem;

function store(engine: FakeEngine, playlists: EnginePlaylist[]) {
  const sent: { method: string; params: unknown }[] = [];
  engine.handle("playlists_list", () => ({ result: { playlists: playlists as never } }));
  for (const method of ["playlist_update", "playlist_create"])
    engine.handle(method, (params) => {
      sent.push({ method, params });
      return { result: { playlist: { id: "new-1", name: (params as { name?: string }).name ?? "", items: [] } as never } };
    });
  return sent;
}

async function open(playlists: EnginePlaylist[]) {
  const setup = await connected();
  const sent = store(setup.engine, playlists);
  const onClose = vi.fn();
  const view = render(
    <I18nProvider>
      <AddToPlaylistDialog item={stock} client={setup.client} onClose={onClose} onOpenPlaylist={() => {}} />
    </I18nProvider>,
  );
  await act(settle);
  const job = () => (setup.engine.state.downloads as unknown as DownloadEntry[])[0];
  return { ...setup, sent, onClose, view, job };
}

describe("the add-to-playlist dialog", () => {
  it("adds to the list, or to the chosen slot, and never twice", () => {
    const plain: EnginePlaylist = { id: "p", name: "x", rule: null, items: [video("/a.mp4")] };
    expect(addedItems(plain, video("/b.mp4"), "night")).toEqual({ items: [video("/a.mp4"), video("/b.mp4")] });
    expect(addedItems(plain, video("/a.mp4"), "night")).toBeNull();
    const timed: EnginePlaylist = { id: "d", name: "x", rule: { kind: "time_of_day", morning: [video("/a.mp4")], night: [] } };
    expect(addedItems(timed, video("/a.mp4"), "night")).toEqual({ slot_items: { night: [video("/a.mp4")] } });
    expect(addedItems(timed, video("/a.mp4"), "morning")).toBeNull();
  });

  it("downloads without applying into the first plain playlist, and retries with a new download after a failure", async () => {
    const { engine, sent, job } = await open([
      { id: "weather", name: "playlists.rainy", rule: { kind: "weather" }, items: [] },
      { id: "mine", name: "Mía", rule: null, items: [video("/a.mp4")] },
    ]);
    expect((screen.getByRole("combobox", { name: t("organize.destination") }) as HTMLSelectElement).value).toBe("mine");
    fireEvent.click(screen.getByRole("button", { name: t("detail.addPlaylist") }));
    await act(settle);
    expect([job().apply, job().screens, job().label]).toEqual([false, [], "Río"]);
    await act(async () => engine.publishDownloads([{ ...job(), status: "failed" }]));
    await act(settle);
    expect(screen.getByRole("alert").textContent).toBe(t("scenesPicker.downloadFailed"));
    fireEvent.click(screen.getByRole("button", { name: t("detail.addPlaylist") }));
    await act(settle);
    expect(job().status).not.toBe("failed");
    await act(async () => engine.publishDownloads([{ ...job(), status: "done", path: "/cache/rio.mp4" }]));
    await act(settle);
    expect(sent).toEqual([{ method: "playlist_update", params: { id: "mine", items: [video("/a.mp4"), video("/cache/rio.mp4")] } }]);
    expect(screen.getByRole("status").textContent).toContain(t("organize.savedTo", { name: "Mía" }));
  });

  it("needs a name without a plain playlist, and cancels its download when closed", async () => {
    const { engine, view, job } = await open([]);
    const submit = screen.getByRole("button", { name: t("organize.createAndAdd") });
    expect((submit as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText(t("playlists.namePlaceholder")), { target: { value: "Nueva" } });
    fireEvent.click(submit);
    await act(settle);
    expect(job().status).not.toBe("cancelled");
    const cancels: unknown[] = [];
    engine.handle("download_cancel", (params) => (cancels.push(params), { result: {} }));
    view.unmount();
    await act(settle);
    expect(cancels).toEqual([{ id: job().id }]);
  });
});
