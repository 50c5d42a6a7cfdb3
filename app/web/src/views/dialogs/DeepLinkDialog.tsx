import { useI18n } from "../../i18n/i18n";
import { kindOfName, type DeepLinkHandler } from "../../stores/deepLink";
import { useStore } from "../../stores/store";
import { AppDialog, ErrorDialog } from "./AppDialog";

/** Asks before a link applies a wallpaper. A local file is shown by its full path and kind: a
 *  link may name any readable file, and the user must see which one. */
export function DeepLinkDialog({ handler }: { handler: DeepLinkHandler }) {
  const { t } = useI18n();
  const { phase, target } = useStore(handler);
  if (!phase || !target) return null;
  if (phase === "error")
    return <ErrorDialog title={t("urlScheme.error")} onClose={handler.cancel} />;

  let body: string;
  let detail: string | null = null;
  if (target.type === "localPath") {
    const name = target.path.split("/").pop() ?? target.path;
    body = t("urlScheme.bodyLocal", { name });
    detail = `${target.path}\n${t(kindOfName(name) === "Image" ? "explore.image" : "explore.video")}`;
  } else if (target.type === "id") {
    body = t("urlScheme.bodyCatalog", { name: target.id, id: target.id });
  } else {
    const url = new URL(target.url);
    body = t("urlScheme.bodyRemote", { name: url.pathname.split("/").pop() || url.hostname, host: url.hostname });
  }
  return (
    <AppDialog
      title={t("urlScheme.title")}
      onCancel={handler.cancel}
      actions={
        phase === "ask" ? (
          <>
            <button type="button" className="btn" onClick={handler.cancel}>
              {t("urlScheme.cancel")}
            </button>
            <button type="button" className="btn btn--primary" onClick={() => void handler.confirm()}>
              {t("urlScheme.apply")}
            </button>
          </>
        ) : (
          <p className="dialog__note">{t("urlScheme.applying")}</p>
        )
      }
    >
      <p>{body}</p>
      {detail && <pre className="dialog__path">{detail}</pre>}
    </AppDialog>
  );
}
