export type Platform = "linux" | "mac" | "other";

export function detectPlatform(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes("linux")) return "linux";
  if (ua.includes("macintosh") || ua.includes("mac os x")) return "mac";
  return "other";
}

/** Marks the root element with the platform, which picks the font stack. */
export function markPlatform(doc: Document): void {
  doc.documentElement.dataset.os = detectPlatform(doc.defaultView?.navigator.userAgent ?? "");
}
