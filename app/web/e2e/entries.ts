// One download entry per status, with known, unknown and zero totals.
import { downloadEntry } from "../src/testing/fakeEngine";

export const ENTRIES = [
  downloadEntry({ id: "d1", url: "https://example.invalid/pending.mp4", status: "pending" }),
  downloadEntry({ id: "d2", url: "https://example.invalid/a.mp4", label: "Lluvia", status: "downloading",
    downloaded_bytes: 1_536, total_bytes: 2_097_152 }),
  downloadEntry({ id: "d3", url: "https://example.invalid/b.mp4", status: "downloading", downloaded_bytes: 1_023 }),
  downloadEntry({ id: "d4", url: "https://example.invalid/c.mp4", status: "done", downloaded_bytes: 2_097_152,
    total_bytes: 2_097_152 }),
  downloadEntry({ id: "d5", url: "https://example.invalid/d.mp4", status: "failed", error: "curl: (22) 404", attempts: 3 }),
  downloadEntry({ id: "d6", url: "https://example.invalid/e.mp4", label: "Nieve", status: "cancelled", total_bytes: 0 }),
];
