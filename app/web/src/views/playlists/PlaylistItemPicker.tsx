import { useEffect, useRef, useState, type FormEvent } from "react";
import { isDuskline, stageDuskline } from "../../catalog/builtIn";
import { localizedTitle } from "../../catalog/presentation";
import { CatalogThumb } from "../../components/catalog/media";
import { MediaThumb } from "../../components/MediaThumb";
import { uniqueByPath } from "../../components/MeetingModePicker";
import { ModalDialog } from "../../components/ModalDialog";
import type { DaemonClient } from "../../engine/client";
import type { WallpaperItem } from "../../engine/types";
import { downloadBatchViaDaemon, type SearchFn } from "../../flows/fill";
import { useI18n } from "../../i18n/i18n";
import type { CatalogItem } from "../../service/catalog";
import { fileBaseName } from "../../shell/files";
import { softLoopOn } from "../settings/prefs";

// Adds one wallpaper to a playlist's slot: from the engine's recent items, or from the catalog, a
// built-in item staged by the app and any other downloaded by the engine without applying it.

export interface PlaylistItemPickerProps {
  client: DaemonClient;
  name: string;
  /** The slot's items: recents already in it are not offered. */
  present: readonly WallpaperItem[];
  history: readonly WallpaperItem[];
  /** The catalog search; without one the catalog section is not shown. */
  search?: SearchFn;
  onPick(item: WallpaperItem): void;
  onClose(): void;
}

export function PlaylistItemPicker({ client, name, present, history, search, onPick, onClose }: PlaylistItemPickerProps) {
  const { t } = useI18n();
  const paths = new Set(present.map((i) => i.path));
  const recents = uniqueByPath(history).filter((i) => !paths.has(i.path));
  return (
    <ModalDialog label={t("playlists.pickerTitle", { name })} onCancel={onClose} className="wallpaper-picker">
      <header className="modal__head">
        <h2>{t("playlists.pickerTitle", { name })}</h2>
        <button type="button" className="btn btn--ghost" onClick={onClose}>
          {t("playlists.pickerClose")}
        </button>
      </header>
      <section className="picker-section" data-section="recents">
        <h3>{t("playlists.pickerRecents")}</h3>
        {recents.length === 0 ? (
          <p className="muted">{t("playlists.pickerNoRecents")}</p>
        ) : (
          <div className="picker-grid">
            {recents.map((item) => (
              <button key={item.path} type="button" className="picker-card" onClick={() => onPick(item)}>
                <span className="picker-card__thumb">
                  <MediaThumb item={item} />
                </span>
                <span className="picker-card__text">{fileBaseName(item.path)}</span>
              </button>
            ))}
          </div>
        )}
      </section>
      {search && <CatalogSection client={client} search={search} onPick={onPick} />}
    </ModalDialog>
  );
}

type Results = { items: CatalogItem[]; error: boolean } | null;

function CatalogSection({ client, search, onPick }: { client: DaemonClient; search: SearchFn; onPick(item: WallpaperItem): void }) {
  const { t, lang } = useI18n();
  const [text, setText] = useState("");
  const [results, setResults] = useState<Results>(null);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const asked = useRef(0);
  const fetching = useRef<AbortController | null>(null);
  // Closing the picker drops a late answer and cancels a download still running.
  useEffect(
    () => () => {
      asked.current++;
      fetching.current?.abort();
    },
    [],
  );

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const query = text.trim();
    if (!query) return;
    const ask = ++asked.current;
    const answer = await search(query);
    if (ask === asked.current) setResults({ items: answer.items, error: Boolean(answer.error) });
  };

  const take = async (item: CatalogItem) => {
    if (fetching.current) return;
    const controller = new AbortController();
    fetching.current = controller;
    setBusy(true);
    setFailed(false);
    let local: WallpaperItem | null = null;
    try {
      if (isDuskline(item)) local = { path: await stageDuskline(item), kind: item.kind };
      else {
        const got = await downloadBatchViaDaemon(client, [item], {
          signal: controller.signal,
          softLoop: softLoopOn(),
          labelFor: (i) => localizedTitle(i, lang),
        });
        local = got.items[0] ?? null;
      }
    } catch {
      local = null;
    }
    if (controller.signal.aborted) return;
    fetching.current = null;
    setBusy(false);
    if (local) onPick(local);
    else setFailed(true);
  };

  return (
    <section className="picker-section" data-section="catalog">
      <h3>{t("playlists.pickerCatalog")}</h3>
      <form className="picker-search" role="search" onSubmit={(event) => void submit(event)}>
        <input type="search" value={text} placeholder={t("playlists.pickerSearchPlaceholder")} aria-label={t("playlists.pickerSearchPlaceholder")} onChange={(e) => setText(e.target.value)} />
        <button type="submit" className="btn btn--soft btn--sm">
          {t("playlists.pickerSearch")}
        </button>
      </form>
      {busy && (
        <p className="muted" role="status">
          {t("playlists.pickerDownloading")}
        </p>
      )}
      {failed && (
        <p className="detail-error" role="alert">
          {t("playlists.pickerDownloadFailed")}
        </p>
      )}
      {results?.error ? (
        <p className="detail-error" role="alert">
          {t("playlists.errorGeneric")}
        </p>
      ) : results?.items.length === 0 ? (
        <p className="muted">{t("playlists.pickerNoResults")}</p>
      ) : results ? (
        <div className="picker-grid">
          {results.items.map((item) => (
            <button key={item.id} type="button" className="picker-card" data-item-id={item.id} disabled={busy} onClick={() => void take(item)}>
              <span className="picker-card__thumb">
                <CatalogThumb item={item} />
              </span>
              <span className="picker-card__text">{localizedTitle(item, lang)}</span>
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}
