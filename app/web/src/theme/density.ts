import { readPref } from "../shell/storage";

export const DENSITY_KEY = "kestara.density";

const DENSITY_SCALE: Record<string, number> = { compact: 0.7, comfortable: 1, large: 1.35 };

/** Writes the stored density (comfortable when unset or unknown) into `--f-density`. */
export function applyStoredDensity(): void {
  const scale = DENSITY_SCALE[readPref(DENSITY_KEY) ?? ""] ?? DENSITY_SCALE.comfortable;
  document.documentElement.style.setProperty("--f-density", String(scale));
}
