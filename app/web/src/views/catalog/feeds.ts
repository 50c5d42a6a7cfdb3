import { useEffect, useRef, useState } from "react";
import { CATEGORIES, type CatalogItem, type CatalogQuery, type QueryFn } from "../../service/catalog";
import { GROWING_RECHECK_MS, useRecheckWhileGrowing } from "../../service/growing";

export interface FeedState {
  items: CatalogItem[];
  loading: boolean;
  error: boolean;
  degraded: boolean;
  growing: boolean;
}

/** One query's answer, asked again on a change of the function, the parameters or a retry; late
 *  answers are dropped. While the catalog grows it is asked again quietly: the items shown stay
 *  until the next answer replaces them, and a failure then keeps them. */
export function useFeed(query: QueryFn, params: CatalogQuery): [FeedState, () => void] {
  const [state, setState] = useState<FeedState>({ items: [], loading: true, error: false, degraded: false, growing: false });
  const [asks, setAsks] = useState({ n: 0, quiet: false });
  const key = JSON.stringify(params);
  useEffect(() => {
    let live = true;
    if (!asks.quiet) setState((old) => ({ ...old, loading: true, error: false }));
    query(JSON.parse(key) as CatalogQuery).then(
      (answer) =>
        live &&
        setState({ items: answer.items, loading: false, error: false, degraded: Boolean(answer.degraded), growing: Boolean(answer.growing) }),
      () =>
        live &&
        setState((old) =>
          asks.quiet ? { ...old } : { items: [], loading: false, error: true, degraded: false, growing: false },
        ),
    );
    return () => {
      live = false;
    };
  }, [query, key, asks]);
  useRecheckWhileGrowing(state.growing ? state : null, () => setAsks((a) => ({ n: a.n + 1, quiet: true })));
  return [state, () => setAsks((a) => ({ n: a.n + 1, quiet: false }))];
}

export interface CategoryTile {
  status: "loading" | "ready" | "error";
  items: CatalogItem[];
}

// Ready tiles outlive the view: a tile once loaded is not asked for again while the app runs. A
// tile from a growing catalog is shown but not kept, and asked for again after a pause.
const tileCache = new WeakMap<QueryFn, Map<string, CatalogItem[]>>();

export function useCategoryTiles(query: QueryFn): Record<string, CategoryTile> {
  const cache = tileCache.get(query) ?? new Map<string, CatalogItem[]>();
  tileCache.set(query, cache);
  const initial = () =>
    Object.fromEntries(
      CATEGORIES.map((c) => [c, cache.has(c) ? { status: "ready", items: cache.get(c)! } : { status: "loading", items: [] }]),
    ) as Record<string, CategoryTile>;
  const [tiles, setTiles] = useState(initial);
  const live = useRef(true);
  const rechecks = useRef(new Set<ReturnType<typeof setTimeout>>());

  const ask = (category: string) =>
    query({ category }).then(
      (answer) => {
        const items = answer.items.slice(0, 4);
        if (answer.growing) {
          const timer = setTimeout(() => {
            rechecks.current.delete(timer);
            ask(category);
          }, GROWING_RECHECK_MS);
          rechecks.current.add(timer);
        } else cache.set(category, items);
        if (live.current) setTiles((t) => ({ ...t, [category]: { status: "ready", items } }));
      },
      () => live.current && setTiles((t) => ({ ...t, [category]: { status: "error", items: [] } })),
    );
  const load = useRef(() => {});
  load.current = () => {
    for (const category of CATEGORIES) if (!cache.has(category)) void ask(category);
  };

  useEffect(() => {
    live.current = true;
    const timers = rechecks.current;
    load.current();
    return () => {
      live.current = false;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, [query]);

  const anyError = Object.values(tiles).some((tile) => tile.status === "error");
  useEffect(() => {
    if (!anyError) return;
    const online = () => load.current();
    window.addEventListener("online", online);
    return () => window.removeEventListener("online", online);
  }, [anyError]);

  return tiles;
}
