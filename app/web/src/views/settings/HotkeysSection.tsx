import { useEffect, useRef, useState } from "react";
import { copyText, buildLink, COPY_LINKS } from "../../stores/deepLink";
import { useI18n } from "../../i18n/i18n";
import type { EngineState } from "../../engine/types";
import { bindingSymbols, isValidBinding, readKeyPress } from "./hotkeys";
import { DEFAULT_HOTKEYS, HOTKEY_ACTIONS, type HotkeyAction } from "./tables";
import { Switch } from "../../components/Switch";
import { Row } from "./Row";

type Bindings = Record<HotkeyAction, string>;

export function effectiveBindings(config: Record<string, unknown> | undefined): Bindings {
  const stored = (config?.hotkeys ?? {}) as Record<string, unknown>;
  return Object.fromEntries(
    HOTKEY_ACTIONS.map((a) => [a.id, typeof stored[a.id] === "string" ? (stored[a.id] as string) : a.binding]),
  ) as Bindings;
}

function HotkeyRow({
  action,
  bindings,
  status,
  disabled,
  save,
}: {
  action: (typeof HOTKEY_ACTIONS)[number];
  bindings: Bindings;
  status: string | undefined;
  disabled: boolean;
  save(binding: string): void;
}) {
  const { t } = useI18n();
  const binding = bindings[action.id];
  const lastOn = useRef(binding || action.binding);
  if (binding) lastOn.current = binding;
  const [recording, setRecording] = useState(false);
  const [message, setMessage] = useState<{ kind: "duplicate"; other: string } | { kind: "invalid" } | null>(null);

  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const read = readKeyPress(e);
      if (read.kind === "escape") {
        setRecording(false);
        setMessage(null);
        return;
      }
      if (read.kind === "ignore") return;
      if (!isValidBinding(read.binding)) {
        setMessage({ kind: "invalid" });
        return;
      }
      const other = HOTKEY_ACTIONS.find((a) => a.id !== action.id && bindings[a.id].trim() === read.binding);
      setRecording(false);
      if (other) {
        setMessage({ kind: "duplicate", other: t(other.label) });
        return;
      }
      setMessage(null);
      save(read.binding);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, bindings, action.id, save, t]);

  let desc: string | undefined;
  if (message?.kind === "duplicate") desc = t("settings.hotkeysDuplicate", { other: message.other });
  else if (message?.kind === "invalid") desc = t("settings.hotkeysInvalid");
  else if (status === "conflict") desc = t("settings.hotkeysConflict");
  else if (status === "invalid") desc = t("settings.hotkeysInvalid");
  else if (status === "unavailable") desc = t("settings.hotkeysUnavailable");
  else if (binding === "") desc = t("settings.hotkeysDisabled");

  const title = t(action.label);
  return (
    <Row title={title} desc={desc}>
      <Switch label={title} on={binding !== ""} disabled={disabled} onChange={(on) => save(on ? lastOn.current : "")} />
      <button
        type="button"
        className={`keycap${recording ? " keycap--recording" : ""}`}
        disabled={disabled}
        onClick={() => {
          setRecording((r) => !r);
          setMessage(null);
        }}
      >
        {recording ? t("settings.hotkeysRecord") : binding ? bindingSymbols(binding) : "—"}
      </button>
    </Row>
  );
}

export function HotkeysSection({
  state,
  config,
  change,
  refresh,
}: {
  state: EngineState | null;
  config: Record<string, unknown> | undefined;
  change(fields: Record<string, unknown>): void;
  refresh(): void;
}) {
  const { t } = useI18n();
  const bindings = effectiveBindings(config);
  const statuses = (state?.hotkeys ?? {}) as Record<string, { status?: string } | undefined>;
  const [copied, setCopied] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const save = (id: HotkeyAction) => (binding: string) => {
    const base = (config?.hotkeys as Record<string, string> | undefined) ?? DEFAULT_HOTKEYS;
    change({ hotkeys: { ...base, [id]: binding } });
    setTimeout(refresh, 700);
  };
  const note =
    state?.hotkey_backend === "gnome-extension" &&
    (!state.hotkeys || Object.values(statuses).some((s) => s?.status === "unavailable"));

  return (
    <>
      {note && <Row title={t("settings.hotkeysNote")} desc={t("settings.hotkeysNoteDesc")}>{null}</Row>}
      {HOTKEY_ACTIONS.map((action) => (
        <HotkeyRow
          key={action.id}
          action={action}
          bindings={bindings}
          status={statuses[action.id]?.status}
          disabled={!config}
          save={save(action.id)}
        />
      ))}
      <div className="settings-group">
        <h3 className="settings-row__title">{t("shortcuts.hotkeysPanelTitle")}</h3>
        <p className="settings-row__desc">{t("shortcuts.hotkeysPanelHint")}</p>
        <div className="copy-links">
          {COPY_LINKS.map(([path, key]) => {
            const url = buildLink(path);
            return (
              <button
                key={path}
                type="button"
                className="btn btn--sm"
                title={url}
                onClick={async () => {
                  if (!(await copyText(url))) return;
                  setCopied(url);
                  if (copiedTimer.current) clearTimeout(copiedTimer.current);
                  copiedTimer.current = setTimeout(() => setCopied(null), 2400);
                }}
              >
                {copied === url ? t("shortcuts.copied") : t(key)}
              </button>
            );
          })}
        </div>
        <p className="settings-row__desc" role="status">
          {copied ? t("shortcuts.copiedBanner", { url: copied }) : t("shortcuts.guideStep")}
        </p>
      </div>
    </>
  );
}
