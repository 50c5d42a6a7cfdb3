import type { ApplyProgress, ApplyResult } from "../../flows/apply";
import { formatCount, hasRealStats, resolutionLabel } from "../../catalog/presentation";
import type { Translate } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";

export type ApplyMark = "applying" | "applied" | "error";

/** The label of an item's apply button: its progress, then the view's mark, then the default. */
export function applyLabel(t: Translate, progress: ApplyProgress | undefined, mark: ApplyMark | undefined, fallback: string): string {
  if (progress?.phase === "downloading")
    return progress.percent === null ? t("detail.downloading") : t("detail.downloadingPct", { pct: progress.percent });
  if (progress?.phase === "applying") return t("detail.applying");
  if (mark === "applying") return t("detail.applying");
  if (mark === "applied") return t("detail.applied");
  if (mark === "error") return t("home.retry");
  return fallback;
}

/** "Animated · 1440p · 6 s · 48.2k downloads". */
export function metaLine(t: Translate, item: CatalogItem): string {
  const parts = [t(item.kind === "Video" ? "detail.kindAnimated" : "detail.kindStatic"), resolutionLabel(item)];
  if ((item.duration ?? 0) > 0) parts.push(`${item.duration} s`);
  if (hasRealStats(item) && (item.downloads ?? 0) > 0) parts.push(t("detail.downloads", { n: formatCount(item.downloads!) }));
  return parts.join(" · ");
}

/** Runs one apply per item at a time and keeps its outcome as a mark. */
export async function runApply(
  item: CatalogItem,
  onApply: (item: CatalogItem) => Promise<ApplyResult>,
  setMark: (id: string, mark: ApplyMark | undefined) => void,
): Promise<void> {
  setMark(item.id, "applying");
  try {
    const result = await onApply(item);
    setMark(item.id, result === "cancelled" ? undefined : result ? "applied" : "error");
  } catch {
    setMark(item.id, "error");
  }
}
