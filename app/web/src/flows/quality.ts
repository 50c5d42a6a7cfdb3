import type { EngineState } from "../engine/types";
import { pickBatteryRendition, pickRendition, type CatalogItem, type ScreenShape } from "../service/catalog";

export type QualityChoice = "battery" | "original";

/** The last catalog item the engine downloaded, kept to switch its quality on a power change. */
export interface LastApplied {
  item: CatalogItem;
  path: string;
  url: string;
  choice: QualityChoice;
  shape: ScreenShape | undefined;
  screens: string[];
}

/** "battery" while on battery with lower quality allowed (missing: off battery, allowed). */
export function qualityChoice(state: EngineState | null | undefined): QualityChoice {
  const onBattery = state?.on_battery === true;
  const allowed = state?.config?.low_quality_on_battery !== false;
  return onBattery && allowed ? "battery" : "original";
}

export function sourceLinkFor(item: CatalogItem, choice: QualityChoice, shape: ScreenShape | undefined): string {
  const battery = choice === "battery" ? pickBatteryRendition(item) : undefined;
  return battery ? battery.url : pickRendition(item, shape);
}
