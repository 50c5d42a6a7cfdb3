import { useI18n } from "../../i18n/i18n";
import type { CrashReportFlow } from "../../stores/crashReports";
import { useStore } from "../../stores/store";
import { AppDialog, ErrorDialog } from "./AppDialog";

/** Shows exactly the record that would be sent, and sends it only on the user's word. */
export function CrashReportDialog({ flow }: { flow: CrashReportFlow }) {
  const { t } = useI18n();
  const { phase, payload } = useStore(flow);
  if (!phase || !payload) return null;
  if (phase === "error")
    return <ErrorDialog title={t("crashReport.error")} onClose={flow.closeError} />;
  return (
    <AppDialog
      title={t("crashReport.title")}
      onCancel={flow.dismiss}
      actions={
        phase === "sending" ? (
          <p>{t("crashReport.sending")}</p>
        ) : (
          <>
            <button type="button" className="btn btn--ghost" onClick={flow.never}>
              {t("crashReport.never")}
            </button>
            <button type="button" className="btn" onClick={flow.dismiss}>
              {t("crashReport.dismiss")}
            </button>
            <button type="button" className="btn btn--primary" onClick={() => void flow.send()}>
              {t("crashReport.send")}
            </button>
          </>
        )
      }
    >
      <p>{t("crashReport.body", { process: payload.process })}</p>
      <p className="modal__label">{t("crashReport.previewLabel")}</p>
      <pre className="dialog__path" aria-label={t("crashReport.previewLabel")}>
        {JSON.stringify(payload, null, 2)}
      </pre>
    </AppDialog>
  );
}
