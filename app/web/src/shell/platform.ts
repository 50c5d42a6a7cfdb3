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

/** The platform the root element was marked with; "other" before it was marked. */
export function pagePlatform(doc: Document = document): Platform {
  const os = doc.documentElement.dataset.os;
  return os === "linux" || os === "mac" ? os : "other";
}
