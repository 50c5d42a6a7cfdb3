import { useMemo } from "react";
import { CatalogThumb } from "../../components/catalog/media";
import { Icon, type IconName } from "../../components/Icon";
import { MediaThumb } from "../../components/MediaThumb";
import type { DaemonClient } from "../../engine/client";
import { candidateKeys, isEnough, STARTER_PREFIX, starterPlaylists, useStarterCandidates, type Filler, type SearchFn } from "../../flows/fill";
import { useI18n } from "../../i18n/i18n";
import { useStore } from "../../stores/store";
import type { EnginePlaylist, FillPlaylist } from "./PlaylistsView";

// The five starter playlists: filled from the catalog with one press, then played like any other.

export type StarterStatus = "idle" | "loading" | "ready" | "error";

export interface StarterCardsProps {
  client: DaemonClient;
  playlists: readonly EnginePlaylist[];
  search: SearchFn;
  filler: Filler;
  connected: boolean;
  locked: boolean;
  starterStatus: StarterStatus;
  onRetryStarters?(): void;
  run(id: string, action: () => Promise<unknown>): Promise<boolean>;
  fill: FillPlaylist;
  failureFor(id: string): React.ReactNode;
  onOpen(id: string): void;
}

export function StarterCards(props: StarterCardsProps) {
  const { t } = useI18n();
  const { client, playlists, filler, run } = props;
  const progress = useStore(filler);
  const byStarter = useMemo(() => new Map(starterPlaylists.map((s) => [s.id, playlists.find((p) => p.name === STARTER_PREFIX + s.id)])), [playlists]);
  const missing = starterPlaylists.filter((s) => !byStarter.get(s.id)).map((s) => s.id);
  const { sets, retry } = useStarterCandidates(props.search, missing);
  const locked = props.locked || props.starterStatus === "loading";

  const play = (starter: (typeof starterPlaylists)[number]) => {
    const playlist = byStarter.get(starter.id);
    if (playlist) return void run(playlist.id, () => client.playlistActivate(playlist.id));
    const set = sets[starter.id];
    if (set?.status !== "ready") return;
    props.fill(starter.id, [set.items], ([items]) =>
      run(starter.id, async () => {
        const created = (await client.playlistCreate({ name: STARTER_PREFIX + starter.id, items, interval_min: starter.minutes, displays: [] })) as { playlist: { id: string } };
        await client.playlistActivate(created.playlist.id);
      }),
    );
  };

  return (
    <section className="shelf" data-group="starters">
      <h3>{t("organize.examplesTitle")}</h3>
      {missing.length > 0 && (
        <p className="muted">
          {t("organize.examplesHelp")} <span className="chip chip--sm">{t("organize.fromPixabay")}</span>
        </p>
      )}
      {props.starterStatus === "error" && (
        <p className="detail-error" role="alert">
          {t("organize.seedError")}{" "}
          <button type="button" className="btn btn--sm" onClick={props.onRetryStarters}>
            {t("home.retry")}
          </button>
        </p>
      )}
      {props.starterStatus === "loading" && <p className="muted">{t("studio.saving")}</p>}
      <div className="starter-grid">
        {starterPlaylists.map((starter) => {
          const playlist = byStarter.get(starter.id);
          const set = sets[starter.id];
          const ready = set?.status === "ready" ? set.items : null;
          const enough = ready !== null && isEnough(candidateKeys(starter.id)[0], ready);
          const filling = progress?.id === starter.id;
          const art = playlist
            ? [0, 1].map((i) => (playlist.items?.[i] ? <MediaThumb key={i} item={playlist.items[i]} /> : <span key={i} className="starter-card__tile" />))
            : [0, 1, 2, 3].map((i) => (ready?.[i] ? <CatalogThumb key={i} item={ready[i]} /> : <span key={i} className="starter-card__tile" />));
          const count = playlist?.items?.length ?? 0;
          const status = filling
            ? t("organize.downloadingCount", { done: progress.done, total: progress.total })
            : playlist
              ? count === 1
                ? t("playlists.itemCountOne")
                : t("playlists.itemCount", { n: count })
              : ready
                ? enough
                  ? t("organize.fromPixabayCount", { n: ready.length })
                  : t("organize.setUnavailable")
                : set?.status === "error"
                  ? t("organize.setsOffline")
                  : t("organize.loadingSets");
          const [label, action, disabled] = filling
            ? [t("playlists.cancel"), () => filler.cancel(), false]
            : playlist?.active
              ? [t("organize.stopRotation"), () => void run(playlist.id, () => client.playlistDeactivate(playlist.id)), locked || !props.connected]
              : set?.status === "error" && !playlist
                ? [t("playlists.retry"), retry, locked || !props.connected]
                : [t("organize.playPlaylist"), () => play(starter), locked || !props.connected || (!playlist && !enough) || progress !== null];
          return (
            <article key={starter.id} className="starter-card" data-starter-id={starter.id}>
              <div className="starter-card__art">{art}</div>
              <div className="starter-card__body">
                <strong>
                  <Icon name={starter.icon as IconName} size={14} /> {t(STARTER_PREFIX + starter.id)}
                </strong>
                <span className="muted small">{t(`organize.exampleHelp.${starter.id}`)}</span>
                <span className="muted small">{t("organize.everyMinutes", { n: playlist?.interval_min ?? starter.minutes })}</span>
                <span className="small" data-field="status">
                  {status}
                </span>
                <div className="starter-card__actions">
                  <button type="button" className="btn btn--primary btn--sm" disabled={disabled} onClick={action}>
                    {label}
                  </button>
                  {playlist && (
                    <button type="button" className="btn btn--ghost btn--sm" onClick={() => props.onOpen(playlist.id)}>
                      {t("playlists.edit")}
                    </button>
                  )}
                </div>
                {props.failureFor(starter.id)}
              </div>
            </article>
          );
        })}
      </div>
    </section>
  );
}
