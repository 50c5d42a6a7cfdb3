import { createContext, Fragment, useCallback, useContext, useLayoutEffect, useRef, useState, type ReactNode } from "react";

// A long list drawn only where it can be seen: the rows in the scroll area's view and a few on
// either side are in the page, spacers above and below keep the list's full height. A watched
// folder of thousands of files then costs the page a screenful of cards, and each card loads its
// thumbnail and facts only once it comes into view. The container keeps its class, so a CSS grid
// lays the cards out as before; its columns are read from the grid, a plain list has one.

/** Rows drawn beyond each edge of the view. */
const OVERSCAN_ROWS = 3;
/** Items drawn before the first measurement. */
const FIRST_ITEMS = 24;
/** The pause after the last scroll at which the list counts as resting. */
const REST_MS = 150;

const Scrolling = createContext(false);
/** True while the list around the caller scrolls: a card that only passes by then loads nothing
 *  (no thumbnail, no file facts); what stays in view loads once the list rests. */
export function useListScrolling(): boolean {
  return useContext(Scrolling);
}

interface Props<T> {
  items: readonly T[];
  itemKey(item: T): string;
  render(item: T): ReactNode;
  className: string;
  /** "ul" for a list of `li` rows; the spacers then are `li` too. */
  tag?: "div" | "ul";
  "data-list"?: string;
}

interface Drawn {
  first: number;
  end: number;
  columns: number;
  /** The distance from one row's top to the next one's, and the gap between two rows. */
  stride: number;
  gap: number;
}

/** The nearest ancestor that scrolls, else the document's scroller. */
function scrollParent(element: HTMLElement): HTMLElement {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

function layoutOf(element: HTMLElement): { columns: number; gap: number } {
  const style = getComputedStyle(element);
  if (style.display !== "grid") return { columns: 1, gap: 0 };
  return { columns: Math.max(1, style.gridTemplateColumns.split(" ").filter(Boolean).length), gap: parseFloat(style.rowGap) || 0 };
}

export function WindowedGrid<T>({ items, itemKey, render, className, tag = "div", ...rest }: Props<T>) {
  const container = useRef<HTMLElement | null>(null);
  const [scrolling, setScrolling] = useState(false);
  const [view, setView] = useState<Drawn>({ first: 0, end: Math.min(items.length, FIRST_ITEMS), columns: 1, stride: 0, gap: 0 });

  const measure = useCallback(() => {
    const element = container.current;
    if (!element) return;
    const cells = [...element.children].filter((child) => !(child as HTMLElement).dataset.spacer) as HTMLElement[];
    const { columns, gap } = layoutOf(element);
    let stride = view.stride;
    if (cells.length > columns) stride = cells[columns].offsetTop - cells[0].offsetTop;
    else if (cells.length > 0 && stride === 0) stride = cells[0].offsetHeight;
    const rows = Math.ceil(items.length / columns);
    let first = 0;
    let end = items.length;
    if (stride > 0) {
      const scroller = scrollParent(element);
      const box = element.getBoundingClientRect();
      const area = scroller === document.scrollingElement ? { top: 0, bottom: window.innerHeight } : scroller.getBoundingClientRect();
      const top = Math.max(0, area.top - box.top);
      const bottom = Math.max(0, area.bottom - box.top);
      const firstRow = Math.max(0, Math.floor(top / stride) - OVERSCAN_ROWS);
      const endRow = Math.min(rows, Math.ceil(bottom / stride) + OVERSCAN_ROWS);
      first = firstRow * columns;
      end = Math.min(items.length, Math.max(first, endRow * columns));
    } else end = Math.min(items.length, FIRST_ITEMS);
    setView((old) =>
      old.first === first && old.end === end && old.columns === columns && old.stride === stride && old.gap === gap
        ? old
        : { first, end, columns, stride, gap },
    );
  }, [items.length, view.stride]);

  // Measured after every drawing (a cheap comparison once stable), on scroll and on resize.
  useLayoutEffect(measure);
  useLayoutEffect(() => {
    const element = container.current;
    if (!element) return;
    const scroller = scrollParent(element);
    const target: HTMLElement | Window = scroller === document.scrollingElement ? window : scroller;
    let frame = 0;
    let rest: ReturnType<typeof setTimeout> | undefined;
    const soon = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    };
    const scrolled = () => {
      measure();
      setScrolling(true);
      clearTimeout(rest);
      rest = setTimeout(() => setScrolling(false), REST_MS);
    };
    target.addEventListener("scroll", scrolled, { passive: true });
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(soon) : null;
    resized?.observe(element);
    resized?.observe(scroller);
    return () => {
      target.removeEventListener("scroll", scrolled);
      resized?.disconnect();
      cancelAnimationFrame(frame);
      clearTimeout(rest);
    };
  }, [measure]);

  const rows = Math.ceil(items.length / view.columns);
  // A spacer is a row of the grid itself, so the grid's gap after it is taken off its height.
  const height = (rowsLeftOut: number) => Math.max(0, rowsLeftOut * view.stride - view.gap);
  const above = height(Math.floor(view.first / view.columns));
  const below = height(rows - Math.ceil(view.end / view.columns));
  const Tag = tag;
  const Spacer = tag === "ul" ? "li" : "div";
  const spacer = (height: number, where: string) =>
    height > 0 && <Spacer key={where} data-spacer={where} aria-hidden="true" style={{ gridColumn: "1 / -1", height, margin: 0, padding: 0, listStyle: "none" }} />;
  return (
    <Tag ref={container as never} className={className} data-list={rest["data-list"]}>
      <Scrolling.Provider value={scrolling}>
        {spacer(above, "above")}
        {items.slice(view.first, view.end).map((item) => (
          <Fragment key={itemKey(item)}>{render(item)}</Fragment>
        ))}
        {spacer(below, "below")}
      </Scrolling.Provider>
    </Tag>
  );
}
