/** Where a view's own Part will draw it; empty until then. */
export function ViewPlaceholder({ view }: { view: string }) {
  return <div className={`view view--${view}`} data-view={view} />;
}
