import { useEffect, useRef, type ReactNode } from "react";

// A playlist's "more actions" menu: it closes on Escape and on a press anywhere outside it.

export function PlaylistMenu({ label, open, onOpenChange, children }: { label: string; open: boolean; onOpenChange(open: boolean): void; children: ReactNode }) {
  const root = useRef<HTMLDivElement>(null);
  const change = useRef(onOpenChange);
  change.current = onOpenChange;

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) change.current(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") change.current(false);
    };
    document.addEventListener("pointerdown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div className="playlist-menu" ref={root}>
      <button type="button" className="btn btn--icon" aria-label={label} aria-haspopup="menu" aria-expanded={open} onClick={() => onOpenChange(!open)}>
        ⋯
      </button>
      {open && (
        <div role="menu" className="playlist-menu__list">
          {children}
        </div>
      )}
    </div>
  );
}
