/** The large on/off switch; its label is its accessible name. */
export function ToggleSwitch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange(next: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className="switch switch--lg"
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}
