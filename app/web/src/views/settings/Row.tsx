import { Switch } from "../../components/Switch";

/** One settings row: title, description and its control. */
export function Row({ title, desc, children }: { title: string; desc?: string; children: React.ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <div className="settings-row__title">{title}</div>
        {desc && <div className="settings-row__desc">{desc}</div>}
      </div>
      <div className="settings-row__control">{children}</div>
    </div>
  );
}

/** A switch row: the switch is named by the row's title. */
export function SwitchRow(props: { title: string; desc?: string; on: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <Row title={props.title} desc={props.desc}>
      <Switch label={props.title} on={props.on} disabled={props.disabled} onChange={props.onChange} />
    </Row>
  );
}
