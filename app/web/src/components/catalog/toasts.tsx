import { useI18n } from "../../i18n/i18n";
import { Icon } from "../Icon";

export function NoticeToast({ message, tone, onDismiss }: { message: string; tone: "error" | "info"; onDismiss(): void }) {
  const { t } = useI18n();
  return (
    <div className={`toast toast--${tone} notice-toast`} role={tone === "error" ? "alert" : "status"} aria-live={tone === "error" ? "assertive" : "polite"}>
      <Icon name={tone === "error" ? "x" : "check"} />
      <span className="toast__text">{message}</span>
      <button type="button" className="btn btn--ghost btn--sm" onClick={onDismiss}>
        {t("ui.dismiss")}
      </button>
    </div>
  );
}

export function UndoToast({ name, onUndo }: { name: string; onUndo(): void }) {
  const { t } = useI18n();
  return (
    <div className="toast undo-toast" role="status" aria-live="polite">
      <span className="toast__text">
        {t("undo.message")} · <b>{name}</b>
      </span>
      <button type="button" className="btn btn--soft btn--sm" onClick={onUndo}>
        {t("undo.button")}
      </button>
    </div>
  );
}

export function OfflineBanner() {
  const { t } = useI18n();
  return (
    <p className="offline-banner" role="status">
      {t("catalog.offlineBanner")}
    </p>
  );
}

/** The offline banner with a retry. */
export function OfflineRetry({ onRetry }: { onRetry(): void }) {
  const { t } = useI18n();
  return (
    <div>
      <OfflineBanner />
      <button type="button" className="btn btn--soft btn--sm" onClick={onRetry}>
        {t("home.retry")}
      </button>
    </div>
  );
}
