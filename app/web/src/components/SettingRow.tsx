import type { ReactNode } from "react";

/** A setting: title and description on the left, its control on the right. */
export function SettingRow({ title, desc, children }: { title: ReactNode; desc?: ReactNode; children?: ReactNode }) {
  return (
    <div className="f-row">
      <div className="f-row__text">
        <div className="f-row__title">{title}</div>
        {desc && <div className="f-row__desc">{desc}</div>}
      </div>
      <div className="f-row__control">{children}</div>
    </div>
  );
}
