import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { isDuskline, stageDuskline } from "../../catalog/builtIn";
import { localizedTitle } from "../../catalog/presentation";
import { CatalogThumb } from "../../components/catalog/media";
import { Icon } from "../../components/Icon";
import { ModalDialog } from "../../components/ModalDialog";
import type { DaemonClient } from "../../engine/client";
import { useDaemon } from "../../engine/hooks";
import type { DownloadEntry, WallpaperItem } from "../../engine/types";
import { useI18n } from "../../i18n/i18n";
import { catalogDownloadUrl, type CatalogItem } from "../../service/catalog";
import { displayName, type EnginePlaylist } from "../playlists/PlaylistsView";
import { softLoopOn } from "../settings/prefs";

// Saves one catalog item into one of the engine's playlists, or a new one. A playlist holds local
// files, so the item is staged or downloaded (without applying) first; a file made local once is
// reused when the save is tried again.

type Slot = "morning" | "afternoon" | "night";
type Phase = "idle" | "downloading" | "saving" | "success";
type ErrorKind = "load" | "save" | "download" | null;
const SLOTS: Slot[] = ["morning", "afternoon", "night"];

/** The playlist with the item added to its list (the slot's for a time-of-day one), or null when
 *  the list already holds that path. */
export function addedItems(playlist: EnginePlaylist, item: WallpaperItem, slot: Slot): Record<string, unknown> | null {
  const timed = playlist.rule?.kind === "time_of_day";
  const list = ((timed ? playlist.rule?.[slot] : playlist.items) ?? []) as WallpaperItem[];
  if (list.some((entry) => entry.path === item.path)) return null;
  return timed ? { slot_items: { [slot]: [...list, item] } } : { items: [...list, item] };
}

export interface AddToPlaylistDialogProps {
  item: CatalogItem;
  client: DaemonClient;
  onClose(): void;
  onOpenPlaylist(id: string): void;
}

export function AddToPlaylistDialog({ item, client, onClose, onOpenPlaylist }: AddToPlaylistDialogProps) {
  const { t, lang } = useI18n();
  const snapshot = useDaemon(client);
  const [playlists, setPlaylists] = useState<EnginePlaylist[]>([]);
  const [loading, setLoading] = useState(true);
  const [reloads, setReloads] = useState(0);
  const [destination, setDestination] = useState("new");
  const [name, setName] = useState("");
  const [slot, setSlot] = useState<Slot>("morning");
  const [phase, setPhase] = useState<Phase>("idle");
  const [error, setError] = useState<ErrorKind>(null);
  const [jobId, setJobId] = useState<string | null>(null);
  const [queue, setQueue] = useState<DownloadEntry[]>([]);
  const [saved, setSaved] = useState<EnginePlaylist | null>(null);
  const prepared = useRef<WallpaperItem | null>(null);
  const closed = useRef(false);
  const submitting = useRef(false);
  const loadedOnce = useRef(false);
  const pending = useRef<string | null>(null);
  pending.current = jobId;

  useEffect(() => {
    closed.current = false;
    return () => {
      closed.current = true;
      if (pending.current) client.downloadCancel(pending.current).catch(() => {});
    };
  }, [client]);

  useEffect(() => {
    let live = true;
    setLoading(true);
    client.playlistsList().then(
      (answer) => {
        if (!live) return;
        const list = ((answer as { playlists?: EnginePlaylist[] })?.playlists ?? []) as EnginePlaylist[];
        setPlaylists(list);
        if (!loadedOnce.current) {
          loadedOnce.current = true;
          const plain = list.find((p) => !p.rule);
          if (plain) setDestination(plain.id);
        }
        setLoading(false);
      },
      () => {
        if (!live) return;
        setError("load");
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [client, reloads]);

  const fail = useCallback((kind: ErrorKind) => {
    if (closed.current) return;
    setError(kind);
    setPhase("idle");
    submitting.current = false;
  }, []);

  const save = useCallback(
    async (local: WallpaperItem) => {
      setPhase("saving");
      try {
        let target: EnginePlaylist;
        if (destination === "new") {
          target = ((await client.playlistCreate({ name: name.trim(), items: [local] })) as { playlist: EnginePlaylist }).playlist;
        } else {
          const list = ((await client.playlistsList()) as { playlists?: EnginePlaylist[] }).playlists ?? [];
          const found = list.find((p) => p.id === destination);
          if (!found) throw new Error("playlist removed");
          const change = addedItems(found, local, slot);
          if (change) await client.playlistUpdate(found.id, change);
          target = found;
        }
        if (closed.current) return;
        setSaved(target);
        setPhase("success");
        submitting.current = false;
      } catch {
        fail("save");
      }
    },
    [client, destination, name, slot, fail],
  );

  // The download waited for, from the engine's snapshot first, then the queue read at submit.
  const downloads = snapshot.state?.downloads;
  useEffect(() => {
    if (!jobId) return;
    const job = downloads?.find((d) => d.id === jobId) ?? queue.find((d) => d.id === jobId);
    if (!job) return;
    if (job.status === "done") {
      setJobId(null);
      prepared.current = { path: job.path, kind: job.kind };
      void save(prepared.current);
    } else if (job.status === "failed" || job.status === "cancelled") {
      setJobId(null);
      fail("download");
    }
  }, [downloads, queue, jobId, save, fail]);

  const busy = phase === "downloading" || phase === "saving";
  const nameMissing = destination === "new" && name.trim() === "";

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (submitting.current || loading || nameMissing) return;
    submitting.current = true;
    setError(null);
    if (prepared.current) return save(prepared.current);
    if (isDuskline(item)) {
      setPhase("saving");
      try {
        prepared.current = { path: await stageDuskline(item), kind: item.kind };
      } catch {
        return fail("save");
      }
      return save(prepared.current);
    }
    setPhase("downloading");
    try {
      const url = catalogDownloadUrl(item, undefined, null, { softLoop: softLoopOn() });
      const job = (await client.applyUrl(url, item.kind, [], localizedTitle(item, lang), false)) as { id: string };
      if (closed.current) {
        client.downloadCancel(job.id).catch(() => {});
        return;
      }
      setJobId(job.id);
      const answer = (await client.downloadQueue().catch(() => null)) as { downloads?: DownloadEntry[] } | null;
      if (answer?.downloads) setQueue(answer.downloads);
    } catch {
      setJobId(null);
      fail("download");
    }
  };

  const close = () => phase !== "saving" && onClose();
  const selected = playlists.find((p) => p.id === destination);
  const timed = selected?.rule?.kind === "time_of_day";

  return (
    <ModalDialog label={t("detail.addPlaylist")} onCancel={close} className="add-to-playlist">
      <header className="modal__head">
        <div>
          <p className="eyebrow">{t("organize.saveWallpaper")}</p>
          <h2>{t("detail.addPlaylist")}</h2>
        </div>
        <button type="button" className="btn btn--icon" aria-label={t("scenesPicker.close")} disabled={phase === "saving"} onClick={close}>
          <Icon name="x" size={16} />
        </button>
      </header>
      <div className="screen-pick__item">
        <span className="screen-pick__thumb">
          <CatalogThumb item={item} />
        </span>
        <div>
          <strong>{localizedTitle(item, lang)}</strong>
          <p className="muted small">{t("organize.downloadOnly")}</p>
        </div>
      </div>
      {phase === "success" && saved ? (
        <div className="add-to-playlist__done" role="status">
          <Icon name="check" size={18} /> {t("organize.savedTo", { name: displayName(t, saved.name) })}
          <div className="modal__foot">
            <button type="button" className="btn btn--primary" onClick={() => onOpenPlaylist(saved.id)}>
              {t("organize.openPlaylist")}
            </button>
            <button type="button" className="btn btn--ghost" onClick={onClose}>
              {t("scenesPicker.close")}
            </button>
          </div>
        </div>
      ) : (
        <form className="add-to-playlist__form" onSubmit={(event) => void submit(event)}>
          <label>
            {t("organize.destination")}
            <select value={destination} disabled={busy || loading} onChange={(event) => setDestination(event.target.value)}>
              <option value="new">{t("playlists.newPlaylist")}</option>
              {playlists.map((p) => (
                <option key={p.id} value={p.id}>
                  {displayName(t, p.name)}
                </option>
              ))}
            </select>
          </label>
          {destination === "new" && (
            <label>
              {t("playlists.nameLabel")}
              <input value={name} maxLength={120} placeholder={t("playlists.namePlaceholder")} onChange={(event) => setName(event.target.value)} />
            </label>
          )}
          {timed && (
            <label>
              {t("organize.daySlot")}
              <select value={slot} onChange={(event) => setSlot(event.target.value as Slot)}>
                {SLOTS.map((s) => (
                  <option key={s} value={s}>
                    {t(`playlists.slot${s[0].toUpperCase()}${s.slice(1)}`)}
                  </option>
                ))}
              </select>
            </label>
          )}
          {loading && <p className="muted">{t("playlists.loading")}</p>}
          {error && (
            <p className="detail-error" role="alert">
              {t(error === "download" ? "scenesPicker.downloadFailed" : "playlists.errorGeneric")}
              {error === "load" && (
                <button
                  type="button"
                  className="btn btn--sm"
                  onClick={() => {
                    setError(null);
                    setReloads((n) => n + 1);
                  }}
                >
                  {t("home.retry")}
                </button>
              )}
            </p>
          )}
          {busy && <p className="muted">{t(phase === "downloading" ? "organize.preparingWallpaper" : "studio.saving")}</p>}
          <div className="modal__foot">
            <button type="button" className="btn btn--ghost" disabled={phase === "saving"} onClick={onClose}>
              {t("playlists.cancel")}
            </button>
            <button type="submit" className="btn btn--primary" disabled={busy || loading || error === "load" || nameMissing}>
              {t(destination === "new" ? "organize.createAndAdd" : "detail.addPlaylist")}
            </button>
          </div>
        </form>
      )}
    </ModalDialog>
  );
}
