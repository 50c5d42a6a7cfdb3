import { useEffect, useRef, useState, type ReactNode } from "react";
import type { WallpaperItem } from "../engine/types";
import { shell } from "../shell/bridge";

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

/** A local file's thumbnail through the app's asset road: a muted video that plays on hover, or a
 *  picture. A video lets go of its file when the item changes or the thumbnail goes away. */
export function MediaThumb({ item, onMeta, fallback }: Props) {
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    setFailed(false);
    setUrl(shell().convertFileSrc(item.path));
    return () => setUrl(null);
  }, [item.path]);

  useEffect(() => {
    const element = video.current;
    if (!element) return;
    return () => {
      element.pause();
      element.removeAttribute("src");
      element.load();
    };
  }, [url, item.kind]);

  if (!url || failed) return <>{fallback ?? <span className="media-thumb media-thumb--empty" />}</>;

  if (item.kind === "Video")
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
        onError={() => setFailed(true)}
      />
    );

  return (
    <img
      className="media-thumb"
      src={url}
      alt=""
      decoding="async"
      onLoad={(event) => onMeta?.({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
      onError={() => setFailed(true)}
    />
  );
}
