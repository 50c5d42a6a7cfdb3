/** The page's one on/off switch: a button with the switch role, named by its label; the
 *  stylesheet draws its track and knob ("lg" is the larger size). */
export function Switch({ label, on, disabled, large, onChange }: { label: string; on: boolean; disabled?: boolean; large?: boolean; onChange(on: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={large ? "switch switch--lg" : "switch"}
      disabled={disabled}
      onClick={() => onChange(!on)}
    />
  );
}
