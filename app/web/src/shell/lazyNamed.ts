import { lazy, type ComponentType, type LazyExoticComponent } from "react";

/** A component that the page loads the first time it is shown: `name` is its export in the module
 *  `load` imports. Views other than the one shown at start load this way, so the start reads less
 *  script. */
export function lazyNamed<M extends Record<K, ComponentType<any>>, K extends keyof M>(
  load: () => Promise<M>,
  name: K,
): LazyExoticComponent<M[K]> {
  return lazy(() => load().then((module) => ({ default: module[name] })));
}
