import { useEffect, useRef, useState } from "react";
import { CATEGORIES, type CatalogItem, type CatalogQuery, type QueryFn } from "../../service/catalog";

export interface FeedState {
  items: CatalogItem[];
  loading: boolean;
  error: boolean;
  degraded: boolean;
}

/** One query's answer, asked again on a change of the function, the parameters or a retry; late
 *  answers are dropped. */
export function useFeed(query: QueryFn, params: CatalogQuery): [FeedState, () => void] {
  const [state, setState] = useState<FeedState>({ items: [], loading: true, error: false, degraded: false });
  const [retries, setRetries] = useState(0);
  const key = JSON.stringify(params);
  useEffect(() => {
    let live = true;
    setState((old) => ({ ...old, loading: true, error: false }));
    query(JSON.parse(key) as CatalogQuery).then(
      (answer) => live && setState({ items: answer.items, loading: false, error: false, degraded: Boolean(answer.degraded) }),
      () => live && setState({ items: [], loading: false, error: true, degraded: false }),
    );
    return () => {
      live = false;
    };
  }, [query, key, retries]);
  return [state, () => setRetries((n) => n + 1)];
}

export interface CategoryTile {
  status: "loading" | "ready" | "error";
  items: CatalogItem[];
}

// Ready tiles outlive the view: a tile once loaded is not asked for again while the app runs.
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

  const load = useRef(() => {});
  load.current = () => {
    for (const category of CATEGORIES) {
      if (cache.has(category)) continue;
      query({ category }).then(
        (answer) => {
          const items = answer.items.slice(0, 4);
          cache.set(category, items);
          if (live.current) setTiles((t) => ({ ...t, [category]: { status: "ready", items } }));
        },
        () => live.current && setTiles((t) => ({ ...t, [category]: { status: "error", items: [] } })),
      );
    }
  };

  useEffect(() => {
    live.current = true;
    load.current();
    return () => {
      live.current = false;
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
