import { useEffect, useState } from "react";
import type { ClientStatus } from "../engine/types";
import { useI18n } from "../i18n/i18n";
import { command } from "../shell/commands";
import type { DaemonBannerStore } from "../stores/daemonBanner";
import { useStore } from "../stores/store";

const RESTARTED_MS = 8_000;

/** The engine banner: "restarted" goes by itself after 8 s; "gave up" stays until the engine is
 *  back or the user closes it, and offers to start the engine. */
export function DaemonBanner({
  store,
  status,
  onStarted,
}: {
  store: DaemonBannerStore;
  status: ClientStatus;
  onStarted(): void;
}) {
  const { t } = useI18n();
  const banner = useStore(store);
  const [retrying, setRetrying] = useState(false);
  const connected = status === "connected";

  useEffect(() => {
    if (banner?.kind !== "restarted") return;
    const timer = setTimeout(store.dismiss, RESTARTED_MS);
    return () => clearTimeout(timer);
  }, [banner, store]);

  useEffect(() => {
    if (banner?.kind === "gaveUp" && connected) store.dismiss();
  }, [banner, connected, store]);

  if (!banner || (banner.kind === "gaveUp" && connected)) return null;

  const retry = () => {
    setRetrying(true);
    command("restart_stopped_daemon", {})
      .then((started) => {
        if (!started) return;
        onStarted();
        store.dismiss();
      })
      .catch(() => {})
      .finally(() => setRetrying(false));
  };

  return (
    <div className="daemon-banner">
      <p className="daemon-pill" role="status">
        {t(banner.kind === "restarted" ? "daemon.restarted" : "daemon.gaveUp")}
        {banner.kind === "gaveUp" && (
          <button type="button" className="btn btn--sm btn--primary" disabled={retrying} onClick={retry}>
            {t("status.startEngine")}
          </button>
        )}
        <button type="button" className="daemon-pill__close" aria-label={t("scenesPicker.close")} onClick={store.dismiss}>
          ×
        </button>
      </p>
    </div>
  );
}
