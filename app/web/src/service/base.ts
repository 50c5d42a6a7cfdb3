import appConfig from "../../shell-config/app.json";

// Where the product's web service is. Inside the desktop app the app names it in its bridge
// configuration (it may point a development build at a local service); in a plain browser it is the
// compiled-in origin.

function trimSlashes(text: string): string {
  return text.replace(/\/+$/, "");
}

function configuredOrigin(): string {
  const fromApp = typeof window === "undefined" ? undefined : window.__KESTARA_SHELL__?.serviceOrigin;
  return trimSlashes(typeof fromApp === "string" && fromApp !== "" ? fromApp : appConfig.serviceOrigin);
}

/** The one origin every catalog request is resolved against. */
export const webServiceBase: string = configuredOrigin();

let fileBase = "";
let assetBase = "";

/** Sets where built-in media load from; trailing slashes are cut. Empty keeps paths page-relative. */
export function configureMediaBases(bases: { fileBase: string; assetBase: string }): void {
  fileBase = trimSlashes(bases.fileBase);
  assetBase = trimSlashes(bases.assetBase);
}

export function builtInFileUrl(path: string): string {
  return fileBase + path;
}

export function builtInAssetUrl(path: string): string {
  return assetBase + path;
}
