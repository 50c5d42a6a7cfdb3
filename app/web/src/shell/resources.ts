import { shell } from "./bridge";
import { command } from "./commands";

// Files shipped with the app. Only a path the app resolved to an existing file is ever answered:
// a guessed path would be stored in the engine and fail later, where nobody sees why.

export const UNRESOLVED_RESOURCE = "Could not resolve bundled resource";

/** The absolute path of a bundled file, or a failure. */
export async function resolveBundledFile(relPath: string): Promise<string> {
  const path: unknown = await command("plugin:path|resolve_directory", { directory: "Resource", path: relPath }).catch(() => null);
  if (typeof path !== "string" || path === "") throw new Error(UNRESOLVED_RESOURCE);
  return path;
}

/** Where the page shows a bundled picture: the resolved file inside the app, the page's own copy
 *  in a plain browser (shown as an image only, never stored). */
export async function bundledImageUrl(relPath: string): Promise<string> {
  return shell().inApp ? shell().convertFileSrc(await resolveBundledFile(relPath)) : "/" + relPath;
}
