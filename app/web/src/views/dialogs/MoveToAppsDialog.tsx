import { useI18n } from "../../i18n/i18n";
import type { MoveToApplicationsFlow } from "../../stores/moveToApps";
import { useStore } from "../../stores/store";
import { AppDialog, ErrorDialog } from "./AppDialog";

export function MoveToAppsDialog({ flow }: { flow: MoveToApplicationsFlow }) {
  const { t } = useI18n();
  const { phase } = useStore(flow);
  if (phase === null) return null;
  if (phase === "error")
    return <ErrorDialog title={t("moveToApplications.error")} onClose={flow.closeError} />;
  if (phase === "confirm")
    return (
      <AppDialog
        title={t("moveToApplications.existsTitle")}
        onCancel={flow.cancelReplace}
        actions={
          <>
            <button type="button" className="btn" onClick={flow.cancelReplace}>
              {t("moveToApplications.cancel")}
            </button>
            <button type="button" className="btn btn--primary" onClick={() => void flow.replace()}>
              {t("moveToApplications.replace")}
            </button>
          </>
        }
      >
        <p>{t("moveToApplications.existsBody")}</p>
      </AppDialog>
    );
  return (
    <AppDialog
      title={t("moveToApplications.title")}
      onCancel={() => phase === "ask" && flow.notNow()}
      actions={
        phase === "moving" ? (
          <p>{t("moveToApplications.moving")}</p>
        ) : (
          <>
            <button type="button" className="btn" onClick={flow.notNow}>
              {t("moveToApplications.notNow")}
            </button>
            <button type="button" className="btn btn--primary" onClick={() => void flow.move()}>
              {t("moveToApplications.move")}
            </button>
          </>
        )
      }
    >
      <p>{t("moveToApplications.body")}</p>
    </AppDialog>
  );
}
