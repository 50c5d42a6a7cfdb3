import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

// Dragging a row onto a drop target with the pointer (mouse, pen or touch). The browser's own drag
// and drop is not used: the desktop window takes every drop on the web view for its file import,
// so a drop that starts inside the page would never reach the page.

/** How far the pointer moves, in CSS pixels, before a press becomes a drag. */
export const DRAG_THRESHOLD_PX = 5;
/** Within this distance of the scrolling area's top or bottom edge, a drag scrolls it. */
export const EDGE_PX = 48;
/** The scroll step per frame at the very edge. */
export const EDGE_SPEED_PX = 18;

export function passedThreshold(from: { x: number; y: number }, to: { x: number; y: number }, threshold = DRAG_THRESHOLD_PX): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) >= threshold;
}

/** Pixels to scroll per frame for a pointer at `y` over an area from `top` to `bottom`: negative
 *  near the top edge, positive near the bottom, faster the closer to the edge (or beyond it). */
export function edgeScrollStep(y: number, top: number, bottom: number, edge = EDGE_PX, speed = EDGE_SPEED_PX): number {
  if (bottom - top < 3 * edge) return 0;
  const depth = (distance: number) => Math.min(1, Math.max(0, (edge - distance) / edge));
  if (y < top + edge) return -Math.ceil(depth(y - top) * speed);
  if (y > bottom - edge) return Math.ceil(depth(bottom - y) * speed);
  return 0;
}

function scrollingAncestor(element: Element | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

export interface PointerDragHandlers<T> {
  /** The press became a drag. */
  onStart(item: T): void;
  /** The target under the pointer changed (null: none). */
  onOver(target: string | null): void;
  /** Released over a target. */
  onDrop(item: T, target: string): void;
  /** Released elsewhere, cancelled by Escape or by the system. */
  onCancel(item: T): void;
  /** The drop target an element lies in, or null. */
  targetOf(element: Element): string | null;
}

interface Press<T> {
  item: T;
  pointerId: number;
  element: HTMLElement;
  start: { x: number; y: number };
  at: { x: number; y: number };
  started: boolean;
  target: string | null;
  scroller: HTMLElement | null;
  frame: number;
}

/** `press` goes on a row's pointerdown; while a drag runs `dragging` is its item and `imageRef`
 *  places an element (the drag image, which must not take pointer events) at the pointer. */
export function usePointerDrag<T>(handlers: PointerDragHandlers<T>) {
  const latest = useRef(handlers);
  latest.current = handlers;
  const pressRef = useRef<Press<T> | null>(null);
  const image = useRef<HTMLElement | null>(null);
  const detach = useRef<(() => void) | null>(null);
  const [dragging, setDragging] = useState<{ item: T } | null>(null);

  const place = (press: Press<T>) => {
    if (image.current) image.current.style.transform = `translate(${press.at.x}px, ${press.at.y}px)`;
  };
  const imageRef = useCallback((element: HTMLElement | null) => {
    image.current = element;
    if (pressRef.current) place(pressRef.current);
  }, []);

  const hitTest = (press: Press<T>) => {
    const under = document.elementFromPoint(press.at.x, press.at.y);
    const target = under ? latest.current.targetOf(under) : null;
    if (target !== press.target) {
      press.target = target;
      latest.current.onOver(target);
    }
  };

  const autoScroll = (press: Press<T>) => {
    const scroller = press.scroller;
    if (!scroller || press.frame !== 0) return;
    const step = () => {
      const box = scroller.getBoundingClientRect();
      const delta = edgeScrollStep(press.at.y, box.top, box.bottom);
      if (delta === 0 || pressRef.current !== press) {
        press.frame = 0;
        return;
      }
      const before = scroller.scrollTop;
      scroller.scrollTop += delta;
      // At the end of the area the loop rests until the pointer moves again.
      if (scroller.scrollTop === before) {
        press.frame = 0;
        return;
      }
      hitTest(press);
      press.frame = requestAnimationFrame(step);
    };
    press.frame = requestAnimationFrame(step);
  };

  const finish = (press: Press<T>, dropped: boolean) => {
    detach.current?.();
    pressRef.current = null;
    if (press.frame !== 0) cancelAnimationFrame(press.frame);
    if (!press.started) return;
    setDragging(null);
    // The click that ends a drag is not a click on what lies under the pointer.
    const swallow = (event: MouseEvent) => {
      event.stopPropagation();
      event.preventDefault();
    };
    window.addEventListener("click", swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener("click", swallow, { capture: true }), 0);
    if (dropped && press.target !== null) latest.current.onDrop(press.item, press.target);
    else latest.current.onCancel(press.item);
    if (press.target !== null) latest.current.onOver(null);
  };

  const press = useCallback((event: ReactPointerEvent<HTMLElement>, item: T) => {
    if (!event.isPrimary || event.button !== 0 || pressRef.current?.started) return;
    // A press released outside the window never saw its release: the new one replaces it.
    detach.current?.();
    const current: Press<T> = {
      item,
      pointerId: event.pointerId,
      element: event.currentTarget,
      start: { x: event.clientX, y: event.clientY },
      at: { x: event.clientX, y: event.clientY },
      started: false,
      target: null,
      scroller: null,
      frame: 0,
    };
    pressRef.current = current;
    const move = (e: PointerEvent) => {
      if (e.pointerId !== current.pointerId) return;
      current.at = { x: e.clientX, y: e.clientY };
      if (!current.started) {
        if (!passedThreshold(current.start, current.at)) return;
        current.started = true;
        current.scroller = scrollingAncestor(current.element);
        try {
          current.element.setPointerCapture(current.pointerId);
        } catch {
          // A pointer that is already gone ends the drag through its cancel event.
        }
        window.getSelection()?.removeAllRanges();
        setDragging({ item: current.item });
        latest.current.onStart(current.item);
      }
      place(current);
      hitTest(current);
      autoScroll(current);
    };
    const up = (e: PointerEvent) => {
      if (e.pointerId !== current.pointerId) return;
      current.at = { x: e.clientX, y: e.clientY };
      if (current.started) hitTest(current);
      finish(current, true);
    };
    const cancel = (e: PointerEvent) => e.pointerId === current.pointerId && finish(current, false);
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !current.started) return;
      e.preventDefault();
      finish(current, false);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", key, true);
    detach.current = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("keydown", key, true);
      detach.current = null;
    };
  }, []);

  // A view that goes away mid-drag leaves no listener behind.
  useEffect(
    () => () => {
      const current = pressRef.current;
      detach.current?.();
      pressRef.current = null;
      if (current && current.frame !== 0) cancelAnimationFrame(current.frame);
    },
    [],
  );

  return { press, dragging, imageRef };
}
