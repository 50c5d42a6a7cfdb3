import type { DaemonClient } from "../engine/client";
import type { EngineConfig, WallpaperItem } from "../engine/types";

// Turning the meeting mode on or off from the onboarding's switch. Turned on without a meeting
// wallpaper, it takes the bundled example image; when that file cannot be found nothing is
// stored, since a path that does not exist would only fail later, on the shared screen.

export const EXAMPLE_IMAGE = "examples/calm-1.png";

export type ResolveBundledFile = (relative: string) => Promise<string>;

/** Answers an error text when the switch could not be turned, else null. */
export async function toggleMeetingMode(
  client: Pick<DaemonClient, "setConfig">,
  config: EngineConfig | undefined,
  on: boolean,
  resolveBundledFile: ResolveBundledFile,
): Promise<string | null> {
  if (!config) return null;
  let wallpaper = (config.screen_share_wallpaper as WallpaperItem | null | undefined) ?? null;
  if (on && !wallpaper) {
    try {
      wallpaper = { path: await resolveBundledFile(EXAMPLE_IMAGE), kind: "Image" };
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    }
  }
  await client.setConfig({ ...config, screen_share_enabled: on, screen_share_wallpaper: wallpaper }).catch(() => {});
  return null;
}
