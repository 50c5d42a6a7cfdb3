import { useId, type ReactNode } from "react";

/** A modal dialog named by its title; every text in it is a text node. */
export function Dialog({ title, children, actions }: { title: string; children?: ReactNode; actions?: ReactNode }) {
  const titleId = useId();
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId} className="dialog__title">
          {title}
        </h2>
        {children}
        {actions && <div className="dialog__actions">{actions}</div>}
      </div>
    </div>
  );
}
