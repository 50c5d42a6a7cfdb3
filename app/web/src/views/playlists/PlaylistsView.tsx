import { useCallback, useEffect, useRef, useState } from "react";
import { Icon, type IconName } from "../../components/Icon";
import type { DaemonClient } from "../../engine/client";
import { useDaemon } from "../../engine/hooks";
import type { WallpaperItem } from "../../engine/types";
import { useI18n, type Translate } from "../../i18n/i18n";
import "../../theme/catalog.css";

// The engine's smart playlists: the presets and the user's own, switched on and off, created,
// rotated and deleted. One command at a time, the list read again after each.

export interface EnginePlaylist {
  id: string;
  name: string;
  items?: WallpaperItem[];
  rule?: { kind: string; condition?: string; morning?: unknown[]; afternoon?: unknown[]; night?: unknown[]; schedule?: { items?: unknown[] }[] } | null;
  active?: boolean;
  interval_min?: number;
  preset?: boolean;
  blocked_reason?: string | null;
}

/** A name that is a text key is shown translated. */
export function displayName(t: Translate, name: string): string {
  return name.startsWith("playlists.") ? t(name) : name;
}

export function playlistItemCount(p: EnginePlaylist): number {
  const rule = p.rule;
  if (rule?.kind === "time_of_day") {
    if (rule.schedule && rule.schedule.length > 0) return rule.schedule.reduce((n, slot) => n + (slot.items?.length ?? 0), 0);
    return (rule.morning?.length ?? 0) + (rule.afternoon?.length ?? 0) + (rule.night?.length ?? 0);
  }
  return p.items?.length ?? 0;
}

export function classifyPlaylistError(message: string): "weather_disabled" | "weather_unavailable" | "general" {
  if (message.includes("needs the weather")) return "weather_disabled";
  if (message.includes("no condition is known yet")) return "weather_unavailable";
  return "general";
}

const FAILURE_TEXT = {
  weather_disabled: "playlists.blockedWeatherDisabled",
  weather_unavailable: "playlists.blockedWeatherUnavailable",
  general: "playlists.errorGeneric",
} as const;

function ruleIcon(p: EnginePlaylist): IconName {
  const rule = p.rule;
  if (rule?.kind === "time_of_day") return "clock";
  if (rule?.kind === "weather") return rule.condition === "snow" ? "snow" : rule.condition === "clear" ? "sun" : "cloud";
  if (rule?.kind === "focus_hours") return "target";
  return "list";
}

function Toggle({ on, label, disabled, onToggle }: { on: boolean; label: string; disabled?: boolean; onToggle(): void }) {
  return (
    <button type="button" role="switch" className="switch" aria-checked={on} aria-label={label} disabled={disabled} onClick={onToggle} />
  );
}

export function PlaylistsView({ client }: { client: DaemonClient }) {
  const { t } = useI18n();
  const snapshot = useDaemon(client);
  const connected = snapshot.status === "connected";
  const [list, setList] = useState<EnginePlaylist[] | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [failure, setFailure] = useState<{ id: string; kind: keyof typeof FAILURE_TEXT } | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const busy = useRef(false);

  const load = useCallback(() => {
    client.playlistsList().then(
      (answer) => {
        const playlists = (answer as { playlists?: EnginePlaylist[] } | null)?.playlists;
        setList(Array.isArray(playlists) ? playlists : []);
        setLoadError(false);
      },
      () => setLoadError(true),
    );
  }, [client]);
  useEffect(() => {
    if (connected) load();
  }, [connected, load]);

  /** One command at a time; the list is read again after it, a failure shows under `id`. */
  const run = async (id: string, action: () => Promise<unknown>): Promise<boolean> => {
    if (busy.current) return false;
    busy.current = true;
    setFailure(null);
    try {
      await action();
      load();
      return true;
    } catch (error) {
      setFailure({ id, kind: classifyPlaylistError(error instanceof Error ? error.message : String(error)) });
      return false;
    } finally {
      busy.current = false;
    }
  };
  const toggle = (p: EnginePlaylist) => void run(p.id, () => (p.active ? client.playlistDeactivate(p.id) : client.playlistActivate(p.id)));
  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    if (await run("__create__", () => client.playlistCreate({ name: trimmed }))) {
      setFormOpen(false);
      setName("");
    }
  };
  const failureFor = (id: string) =>
    failure?.id === id ? (
      <p className="detail-error" role="alert">
        {t(FAILURE_TEXT[failure.kind])}
      </p>
    ) : null;
  const count = (p: EnginePlaylist) => {
    const n = playlistItemCount(p);
    return n === 1 ? t("playlists.itemCountOne") : t("playlists.itemCount", { n });
  };

  if (loadError || (!connected && list === null))
    return (
      <div className="view view--playlists" data-view="playlists">
        <p className="muted">{t(connected ? "playlists.errorGeneric" : "playlists.offline")}</p>
        <button type="button" className="btn btn--soft btn--sm" onClick={load}>
          {t("playlists.retry")}
        </button>
      </div>
    );
  if (list === null)
    return <div className="view view--playlists" data-view="playlists" aria-busy="true" aria-label={t("playlists.loading")} />;

  const presets = list.filter((p) => p.preset);
  const own = list.filter((p) => !p.preset && !p.name.startsWith("playlists.examples."));
  return (
    <div className="view view--playlists" data-view="playlists">
      <header className="view-head">
        <div>
          <p className="eyebrow">{t("playlists.over")}</p>
          <h2>{t("playlists.title")}</h2>
          <p className="muted">{t("playlists.subtitle")}</p>
        </div>
        <button type="button" className="btn btn--primary" disabled={formOpen || !connected} onClick={() => setFormOpen(true)}>
          <Icon name="plus" size={14} /> {t("playlists.newPlaylist")}
        </button>
      </header>
      {formOpen && (
        <form
          className="playlist-form"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <label>
            {t("playlists.nameLabel")}{" "}
            <input value={name} placeholder={t("playlists.namePlaceholder")} onChange={(e) => setName(e.target.value)} autoFocus />
          </label>
          <button type="submit" className="btn btn--primary btn--sm">
            {t("playlists.create")}
          </button>
          <button
            type="button"
            className="btn btn--ghost btn--sm"
            onClick={() => {
              setFormOpen(false);
              setFailure(null);
            }}
          >
            {t("playlists.cancel")}
          </button>
          {failureFor("__create__")}
        </form>
      )}
      <section className="shelf" data-group="own">
        <h3>
          {t("playlists.yoursTitle")} <span className="muted">{own.length}</span>
        </h3>
        {own.length === 0 && <p className="muted">{t("playlists.emptyHint")}</p>}
        {own.map((p) => (
          <div key={p.id} className="playlist-row" data-playlist-id={p.id}>
            <Icon name={ruleIcon(p)} />
            <span className="playlist-row__name">{displayName(t, p.name)}</span>
            <span className="muted">{count(p)}</span>
            <span className="muted">{t("playlists.intervalMinutes", { n: p.interval_min ?? 0 })}</span>
            <Toggle on={Boolean(p.active)} label={t("playlists.active")} disabled={!connected} onToggle={() => toggle(p)} />
            <div className="playlist-menu" onKeyDown={(e) => e.key === "Escape" && setMenu(null)}>
              <button type="button" className="btn btn--icon" aria-label={t("playlists.moreActions")} aria-expanded={menu === p.id} onClick={() => setMenu(menu === p.id ? null : p.id)}>
                ⋯
              </button>
              {menu === p.id && (
                <div role="menu" className="playlist-menu__list">
                  <button
                    type="button"
                    role="menuitem"
                    disabled={(p.items?.length ?? 0) < 2}
                    onClick={() => {
                      setMenu(null);
                      const items = p.items ?? [];
                      void run(p.id, () => client.playlistUpdate(p.id, { items: [...items.slice(1), items[0]] }));
                    }}
                  >
                    {t("playlists.rotate")}
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenu(null);
                      setConfirming(p.id);
                    }}
                  >
                    {t("playlists.delete")}
                  </button>
                </div>
              )}
            </div>
            {confirming === p.id && (
              <div className="playlist-confirm" role="alertdialog" aria-label={t("playlists.confirmDelete", { name: displayName(t, p.name) })}>
                <span>{t("playlists.confirmDelete", { name: displayName(t, p.name) })}</span>
                <button type="button" className="btn btn--soft btn--sm" onClick={() => void run(p.id, () => client.playlistDelete(p.id)).then(() => setConfirming(null))}>
                  {t("playlists.delete")}
                </button>
                <button type="button" className="btn btn--ghost btn--sm" onClick={() => setConfirming(null)}>
                  {t("playlists.cancel")}
                </button>
              </div>
            )}
            {failureFor(p.id)}
          </div>
        ))}
      </section>
      <section className="shelf" data-group="presets">
        <h3>
          {t("playlists.smartTitle")} <span className="muted">{presets.length}</span>
        </h3>
        <p className="muted">{t("organize.advanced")}</p>
        {presets.map((p) => (
          <div key={p.id} className="playlist-row" data-playlist-id={p.id}>
            <Icon name={ruleIcon(p)} />
            <span className="playlist-row__name">{displayName(t, p.name)}</span>
            <span className="muted">{count(p)}</span>
            <Toggle on={Boolean(p.active)} label={t("playlists.active")} disabled={!connected} onToggle={() => toggle(p)} />
            {p.blocked_reason && (
              <span className="muted">{t(p.blocked_reason === "weather_disabled" ? "playlists.blockedWeatherDisabled" : "playlists.blockedWeatherUnavailable")}</span>
            )}
            {failureFor(p.id)}
          </div>
        ))}
      </section>
    </div>
  );
}
