import type { DaemonClient } from "../engine/client";
import { useDaemon } from "../engine/hooks";
import type { DownloadEntry, DownloadStatus } from "../engine/types";
import { useI18n } from "../i18n/i18n";
import { formatBytes } from "./bytes";
import { Icon, type IconName } from "./Icon";

const SYMBOLS: Record<DownloadStatus, IconName> = {
  done: "check",
  failed: "x",
  cancelled: "x",
  pending: "clock",
  downloading: "download",
};

/** Whole percent of a download, or null while its size is unknown. */
function percentOf(entry: DownloadEntry): number | null {
  if (typeof entry.total_bytes !== "number" || entry.total_bytes <= 0) return null;
  return Math.min(100, Math.max(0, (entry.downloaded_bytes / entry.total_bytes) * 100));
}

function DownloadRow({ entry, client }: { entry: DownloadEntry; client: DaemonClient }) {
  const { t } = useI18n();
  const name = entry.label ?? entry.url;
  const percent = percentOf(entry);
  const active = entry.status === "pending" || entry.status === "downloading";
  const retryable = entry.status === "failed" || entry.status === "cancelled";

  let meta = t(`downloads.status.${entry.status}`);
  if (entry.status === "downloading")
    meta += ` ${percent === null ? t("downloads.indeterminate") : `${Math.floor(percent)} %`}`;
  meta += ` · ${formatBytes(entry.downloaded_bytes)}`;
  if (typeof entry.total_bytes === "number" && entry.total_bytes > 0) meta += ` / ${formatBytes(entry.total_bytes)}`;

  return (
    <li className={`downloads__row downloads__row--${entry.status}`}>
      <span className="downloads__symbol">
        <Icon name={SYMBOLS[entry.status]} />
      </span>
      <div className="downloads__body">
        <span className="downloads__name">{name}</span>
        <span className="downloads__meta">{meta}</span>
        {active && (
          <div
            className={`downloads__bar${percent === null ? " downloads__bar--indeterminate" : ""}`}
            role="progressbar"
            aria-label={name}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent === null ? undefined : Math.floor(percent)}
          >
            <div className="downloads__fill" style={percent === null ? undefined : { width: `${percent}%` }} />
          </div>
        )}
        {entry.error !== null && <span className="downloads__error">{entry.error}</span>}
      </div>
      {active && (
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => void client.downloadCancel(entry.id).catch(() => {})}>
          {t("downloads.cancel")}
        </button>
      )}
      {retryable && (
        <button type="button" className="btn btn--sm btn--soft" onClick={() => void client.downloadNow(entry.id).catch(() => {})}>
          {t("downloads.retry")}
        </button>
      )}
    </li>
  );
}

/** The engine's download queue with cancel and retry. */
export function DownloadsPanel({ client }: { client: DaemonClient }) {
  const { t } = useI18n();
  const { state } = useDaemon(client);
  const entries = state?.downloads ?? [];
  return (
    <section className="downloads" aria-labelledby="downloads-title">
      <header className="downloads__head">
        <h2 className="downloads__title" id="downloads-title">
          {t("downloads.title", { n: entries.length })}
        </h2>
        <p className="downloads__subtitle">{t("downloads.subtitle")}</p>
      </header>
      {entries.length === 0 ? (
        <div className="downloads__empty">
          <Icon name="download" size={28} />
          <span>{t("downloads.empty")}</span>
        </div>
      ) : (
        <ul className="downloads__list">
          {entries.map((entry) => (
            <DownloadRow key={entry.id} entry={entry} client={client} />
          ))}
        </ul>
      )}
    </section>
  );
}
