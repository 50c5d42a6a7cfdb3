import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { formatBytes } from "../src/components/bytes";
import { DownloadsPanel } from "../src/components/DownloadsPanel";
import { I18nProvider } from "../src/i18n/i18n";
import { downloadEntry } from "../src/testing/fakeEngine";
import { connected, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});

describe("byte sizes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [2_097_152, "2 MB"],
    [1_610_612_736, "1.5 GB"],
    [5 * 1024 ** 4, "5120 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

async function renderPanel() {
  const setup = await connected();
  render(
    <I18nProvider>
      <DownloadsPanel client={setup.client} />
    </I18nProvider>,
  );
  return setup;
}

const entries = [
  downloadEntry({ id: "a1", url: "https://x.invalid/a.mp4", label: "Sea", status: "downloading", downloaded_bytes: 1536, total_bytes: 4096 }),
  downloadEntry({ id: "b2", url: "https://x.invalid/b.mp4", status: "downloading", downloaded_bytes: 2_097_152, total_bytes: null }),
  downloadEntry({ id: "c3", url: "https://x.invalid/c.png", label: "Hills", status: "pending", total_bytes: 0 }),
  downloadEntry({ id: "d4", url: "https://x.invalid/d.mp4", label: "Dunes", status: "failed", downloaded_bytes: 1023, error: "HTTP 404" }),
  downloadEntry({ id: "e5", url: "https://x.invalid/e.mp4", label: "Moon", status: "cancelled" }),
  downloadEntry({ id: "f6", url: "https://x.invalid/f.mp4", label: "Stars", status: "done", downloaded_bytes: 1024, total_bytes: 1024 }),
];

describe("DownloadsPanel", () => {
  it("shows the empty queue", async () => {
    await renderPanel();
    expect(screen.getByRole("heading").textContent).toBe("Descargas (0)");
    expect(screen.getByText("No hay descargas")).toBeTruthy();
  });

  it("draws a row per entry with its status, progress, sizes, error and actions", async () => {
    const { engine } = await renderPanel();
    await act(async () => {
      engine.publishDownloads(entries);
      await settle();
    });
    expect(screen.getByRole("heading").textContent).toBe("Descargas (6)");
    const rows = screen.getAllByRole("listitem");
    const summary = rows.map((row) => ({
      name: row.querySelector(".downloads__name")!.textContent,
      meta: row.querySelector(".downloads__meta")!.textContent,
      bar: within(row).queryByRole("progressbar")?.getAttribute("aria-valuenow") ?? (within(row).queryByRole("progressbar") ? "indeterminate" : null),
      buttons: within(row).queryAllByRole("button").map((b) => b.textContent),
      error: row.querySelector(".downloads__error")?.textContent ?? null,
    }));
    expect(summary).toEqual([
      { name: "Sea", meta: "Descargando 37 % · 1.5 KB / 4 KB", bar: "37", buttons: ["Cancelar"], error: null },
      { name: "https://x.invalid/b.mp4", meta: "Descargando (tamaño desconocido) · 2 MB", bar: "indeterminate", buttons: ["Cancelar"], error: null },
      { name: "Hills", meta: "En cola · 0 B", bar: "indeterminate", buttons: ["Cancelar"], error: null },
      { name: "Dunes", meta: "Fallida · 1023 B", bar: null, buttons: ["Reintentar"], error: "HTTP 404" },
      { name: "Moon", meta: "Cancelada · 0 B", bar: null, buttons: ["Reintentar"], error: null },
      { name: "Stars", meta: "Completada · 1 KB / 1 KB", bar: null, buttons: [], error: null },
    ]);
    expect(within(rows[0]).getByRole("progressbar", { name: "Sea" })).toBeTruthy();
  });

  it("sends cancel and retry with the entry's id", async () => {
    const { engine } = await renderPanel();
    await act(async () => {
      engine.publishDownloads(entries);
      await settle();
    });
    engine.received.length = 0;
    const rows = screen.getAllByRole("listitem");
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Cancelar" }));
    fireEvent.click(within(rows[3]).getByRole("button", { name: "Reintentar" }));
    await act(settle);
    expect(engine.received).toEqual([
      expect.stringMatching(/^\{"id":\d+,"method":"download_cancel","params":\{"id":"a1"\}\}$/),
      expect.stringMatching(/^\{"id":\d+,"method":"download_now","params":\{"id":"d4"\}\}$/),
    ]);
  });
});
