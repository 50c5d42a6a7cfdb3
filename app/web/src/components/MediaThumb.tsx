import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { WallpaperItem } from "../engine/types";
import { shell } from "../shell/bridge";
import { useReleasedVideo } from "./catalog/media";
import { useListScrolling } from "./WindowedGrid";

export interface MediaMeta {
  width: number;
  height: number;
  duration?: number;
}

interface Props {
  item: WallpaperItem;
  onMeta?: (meta: MediaMeta) => void;
  fallback?: ReactNode;
}

/** A muted video showing its frame at 1 s, playing while hovered. When it goes away it lets go of
 *  its file: paused, its source removed and reloaded. */
function ThumbVideo({ url, onMeta, onError }: { url: string; onMeta?: Props["onMeta"]; onError(): void }) {
  const video = useRef<HTMLVideoElement>(null);
  useReleasedVideo(video, []);

  return (
    <video
      ref={video}
      className="media-thumb"
      src={`${url}#t=1`}
      muted
      playsInline
      preload="metadata"
      onMouseEnter={(event) => void event.currentTarget.play()?.catch(() => {})}
      onMouseLeave={(event) => event.currentTarget.pause()}
      onLoadedMetadata={(event) => {
        const v = event.currentTarget;
        onMeta?.({ width: v.videoWidth, height: v.videoHeight, duration: v.duration });
      }}
      onError={onError}
    />
  );
}

/** A local file's thumbnail through the app's asset road; the fallback (or an empty thumbnail)
 *  after a load error. In a scrolling list it starts loading once the list rests. */
export function MediaThumb({ item, onMeta, fallback }: Props) {
  const url = useMemo(() => shell().convertFileSrc(item.path), [item.path]);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const fail = () => setFailedUrl(url);
  const scrolling = useListScrolling();
  const [started, setStarted] = useState(!scrolling);
  useEffect(() => {
    if (!scrolling) setStarted(true);
  }, [scrolling]);

  if (!started) return <span className="media-thumb media-thumb--empty" />;
  if (failedUrl === url) return <>{fallback ?? <span className="media-thumb media-thumb--empty" />}</>;

  if (item.kind === "Video") return <ThumbVideo key={url} url={url} onMeta={onMeta} onError={fail} />;

  return (
    <img
      className="media-thumb"
      src={url}
      alt=""
      decoding="async"
      onLoad={(event) => onMeta?.({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
      onError={fail}
    />
  );
}
