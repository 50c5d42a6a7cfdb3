import { useEffect, useRef } from "react";
import type { ClientStatus, Playback, WallpaperItem } from "../engine/types";
import { useI18n, type Translate } from "../i18n/i18n";
import { command } from "../shell/commands";
import { Icon, type IconName } from "./Icon";
import { Mark } from "./Mark";
import { MediaThumb } from "./MediaThumb";

export const TABS: { id: string; icon: IconName }[] = [
  { id: "catalog", icon: "compass" },
  { id: "explore", icon: "search" },
  { id: "studio", icon: "clock" },
  { id: "playlists", icon: "list" },
  { id: "library", icon: "sparkle" },
  { id: "screens", icon: "monitor" },
];

export interface UpdaterState {
  status: string;
  version?: string | null;
  percent?: number | null;
}

export interface TopBarProps {
  tab: string;
  onTab(tab: string): void;
  status: ClientStatus;
  playback: Playback | null;
  onSearch(): void;
  onImport(): void;
  onStartEngine?: () => void;
  engineStarting?: boolean;
  engineError?: boolean;
  currentTitle?: string;
  currentWallpaper?: WallpaperItem | null;
  onOpenScreens?: () => void;
  updater?: UpdaterState;
  onOpenUpdates?: () => void;
  screenShareEnabled?: boolean;
  screenShareActive?: boolean;
  onMeeting?: () => void;
}

type ChipVariant = "stopped-error" | "stopped" | "busy" | "paused" | "active";

/** What the engine status chip says, in the order its conditions are decided. */
export function statusChip(
  status: ClientStatus,
  playback: Playback | null,
  engineError: boolean,
): { key: string; variant: ChipVariant; title?: string } {
  if (status === "stopped")
    return engineError ? { key: "status.stoppedError", variant: "stopped-error" } : { key: "status.stopped", variant: "stopped" };
  if (status !== "connected" || !playback)
    return { key: status === "disconnected" ? "status.disconnected" : "status.connecting", variant: "busy" };
  if (playback !== "Active") return { key: "topbar.paused", variant: "paused", title: "topbar.savingBattery" };
  return { key: "topbar.live", variant: "active" };
}

/** The update pill's text, or null when there is none to show. */
export function updatePillText(updater: UpdaterState, t: Translate): string | null {
  switch (updater.status) {
    case "available":
      return updater.version ? t("updates.availablePill", { v: updater.version }) : null;
    case "downloading":
      return typeof updater.percent === "number"
        ? t("updates.downloadingPill", { p: Math.floor(updater.percent) })
        : t("updates.downloadingPillIndeterminate");
    case "installing":
      return t("updates.installingPill");
    default:
      return null;
  }
}

/** The meeting-mode button's text key and style. */
export function meetingButton(enabled: boolean, active: boolean): { key: string; style: "live" | "armed" | "plain" } {
  if (active) return { key: "topbar.screenShareLive", style: "live" };
  if (enabled) return { key: "topbar.screenShareOn", style: "armed" };
  return { key: "topbar.screenShare", style: "plain" };
}

export function TopBar(props: TopBarProps) {
  const { t } = useI18n();
  const { tab, status } = props;
  const current = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    current.current?.scrollIntoView({ block: "nearest" });
  }, [tab]);

  const chip = statusChip(status, props.playback, props.engineError ?? false);
  const pill = props.updater && props.onOpenUpdates ? updatePillText(props.updater, t) : null;
  const meeting = meetingButton(props.screenShareEnabled ?? false, props.screenShareActive ?? false);

  return (
    <>
      <aside className="workspace-sidebar">
        <div className="workspace-sidebar__brand">
          <Mark />
          <span>{t("app.name")}</span>
        </div>
        <nav aria-label={t("nav.label")}>
          <ul className="workspace-sidebar__tabs">
            {TABS.map(({ id, icon }) => (
              <li key={id}>
                <button
                  type="button"
                  ref={id === tab ? current : undefined}
                  className="workspace-sidebar__tab"
                  aria-current={id === tab ? "page" : undefined}
                  onClick={() => props.onTab(id)}
                >
                  <Icon name={icon} />
                  {t(`nav.${id}`)}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div className="workspace-sidebar__bottom">
          {props.currentTitle !== undefined && (
            <section className="workspace-now" aria-label={t("topbar.nowPlaying")}>
              <span className="workspace-now__label">{t("topbar.nowPlaying")}</span>
              {props.currentWallpaper && (
                <div className="workspace-now__thumb">
                  <MediaThumb item={props.currentWallpaper} />
                </div>
              )}
              <span className="workspace-now__title">{props.currentTitle || t("topbar.noWallpaper")}</span>
              {props.onOpenScreens && (
                <button type="button" className="link-btn" onClick={props.onOpenScreens}>
                  <Icon name="monitor" size={14} />
                  {t("detail.adjustScreens")}
                </button>
              )}
            </section>
          )}
          <button
            type="button"
            ref={tab === "settings" ? current : undefined}
            className="workspace-settings"
            aria-current={tab === "settings" ? "page" : undefined}
            onClick={() => props.onTab("settings")}
          >
            <Icon name="settings" />
            {t("nav.settings")}
          </button>
          <div
            className={`topbar__chip topbar__chip--${chip.variant}`}
            role="status"
            aria-live="polite"
            title={chip.title ? t(chip.title) : undefined}
          >
            <span className="topbar__dot" />
            {t(chip.key)}
          </div>
          {status === "stopped" && props.onStartEngine && (
            <button type="button" className="topbar__start" disabled={props.engineStarting} onClick={props.onStartEngine}>
              {t("status.startEngine")}
            </button>
          )}
        </div>
      </aside>
      <header className="topbar">
        <h1 className="workspace-title">{t(`nav.${tab}`)}</h1>
        <div className="topbar__actions">
          {pill !== null && (
            <button type="button" className="btn btn--sm f-update" onClick={props.onOpenUpdates}>
              <Icon name="download" size={14} />
              {pill}
            </button>
          )}
          {props.onMeeting && (
            <button
              type="button"
              className={`btn btn--sm btn--ghost topbar__meeting topbar__meeting--${meeting.style}`}
              aria-pressed={props.screenShareEnabled ?? false}
              title={t("settings.screenShareDesc")}
              onClick={props.onMeeting}
            >
              {meeting.style === "live" && <span className="topbar__live-dot" />}
              {t(meeting.key)}
            </button>
          )}
          <button type="button" className="btn btn--icon" aria-label={t("topbar.search")} onClick={props.onSearch}>
            <Icon name="search" />
          </button>
          <button type="button" className="btn btn--ghost workspace-import" onClick={props.onImport}>
            <Icon name="plus" />
            {t("topbar.import")}
          </button>
          <span className="topbar__divider" />
          <button
            type="button"
            className="btn btn--icon"
            aria-label={t("topbar.close")}
            onClick={() => void command("quit_app", {}).catch(() => {})}
          >
            <Icon name="x" />
          </button>
        </div>
      </header>
    </>
  );
}
