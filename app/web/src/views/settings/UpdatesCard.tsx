import { Icon } from "../../components/Icon";
import { CURRENT_VERSION, type Updater } from "../../flows/updater";
import { useI18n } from "../../i18n/i18n";

/** The settings' updates card: what the updater knows, and the one action that fits. */
export function UpdatesCard({ updater }: { updater: Updater }) {
  const { t } = useI18n();
  const { status, info, progress, error } = updater;
  const busyInstalling = status === "downloading" || status === "installing";
  const titled = info ? t("updates.availableTitle", { v: info.version }) : t("updates.title");
  let title = t("updates.title");
  let line = t("updates.currentVersion", { v: CURRENT_VERSION });
  if (status === "checking") line = t("updates.checking");
  else if (status === "up-to-date") line = t("updates.upToDate", { v: CURRENT_VERSION });
  else if (status === "available" && info) {
    title = titled;
    line = info.notes.trim() || t("updates.availableNotesFallback");
  } else if (status === "downloading") {
    title = titled;
    line = progress === null ? t("updates.downloadingIndeterminate") : t("updates.downloading", { p: progress });
  } else if (status === "installing") {
    title = titled;
    line = t("updates.installing");
  } else if (status === "error") {
    title = titled;
    line = error || t("updates.availableNotesFallback");
  }
  return (
    <section className="settings-card updates-card" aria-label={t("updates.title")}>
      <div className="settings-card__head">
        <Icon name={status === "up-to-date" ? "check" : "download"} />
        <div>
          <h3 className="settings-card__title">{title}</h3>
          <p className="settings-card__line">{line}</p>
        </div>
        {info && <span className="chip">v{info.version}</span>}
      </div>
      {busyInstalling && (
        <div className="progress" role="progressbar" aria-valuenow={progress ?? undefined}>
          <div className="progress__bar" style={{ width: `${progress ?? 35}%` }} />
        </div>
      )}
      <div className="settings-card__actions">
        {info && !busyInstalling && (
          <button type="button" className="btn btn--primary" onClick={() => void updater.installUpdate()}>
            {status === "error" ? t("updates.retry") : t("updates.downloadAndUpdate")}
          </button>
        )}
        {(!info || status === "error") && (
          <button
            type="button"
            className="btn"
            disabled={status === "checking" || busyInstalling}
            onClick={() => void updater.checkForUpdates({ quiet: false })}
          >
            {status === "checking" ? t("updates.checking") : t("updates.checkNow")}
          </button>
        )}
      </div>
    </section>
  );
}
