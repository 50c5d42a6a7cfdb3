import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { previewFallbackUrl, previewImageUrl, type CatalogItem } from "../../service/catalog";

// The preview image and hover clip every catalog card shows.

export function useHover() {
  const [hovered, setHovered] = useState(false);
  const on = useCallback(() => setHovered(true), []);
  const off = useCallback(() => setHovered(false), []);
  return { hovered, handlers: { onPointerEnter: on, onFocus: on, onPointerLeave: off, onBlur: off } };
}

export function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

/** Lets go of a video's decoder at once when the element goes away or `deps` change: paused, its
 *  source removed and reloaded. */
export function useReleasedVideo(video: RefObject<HTMLVideoElement | null>, deps: unknown[]): void {
  useEffect(() => {
    const element = video.current;
    return () => {
      if (!element) return;
      element.pause();
      element.removeAttribute("src");
      element.load();
    };
  }, deps);
}

/** A muted looping clip while active; it lets go of its decoder as soon as it goes away. */
export function HoverClip({ src, active, onError }: { src?: string; active: boolean; onError?: () => void }) {
  const video = useRef<HTMLVideoElement>(null);
  const show = Boolean(src) && active && !prefersReducedMotion();
  useReleasedVideo(video, [src, show]);

  if (!show) return null;
  return (
    <video
      ref={video}
      className="hover-clip"
      src={src}
      muted
      loop
      playsInline
      autoPlay
      preload="metadata"
      aria-hidden="true"
      onError={onError}
    />
  );
}

function fallbackFor(item: CatalogItem, first: string): string | undefined {
  if (first !== item.previewUrl && !item.previewUrl.startsWith("/duskline/")) return item.previewUrl;
  if (!item.previewJpg && item.id.startsWith("pixabay") && /^https?:\/\/([^/]*\.)?pixabay\.com\//.test(item.previewUrl))
    return previewFallbackUrl(item.id);
  return undefined;
}

/** The item's preview image, then its fallback; removed after the last failure. */
export function CatalogThumb({ item, className }: { item: CatalogItem; className?: string }) {
  const first = previewImageUrl(item);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => setAttempt(0), [item.id, item.previewUrl, item.previewJpg]);
  const fallback = fallbackFor(item, first);
  const src = attempt === 0 ? first : attempt === 1 ? fallback : undefined;
  if (!src) return null;
  return (
    <img
      className={`catalog-thumb ${className ?? ""}`}
      src={src}
      alt=""
      loading="lazy"
      decoding="async"
      onError={() => setAttempt((a) => (a === 0 && fallback ? 1 : 2))}
    />
  );
}
