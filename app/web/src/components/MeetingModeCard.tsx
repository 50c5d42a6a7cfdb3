import { useState } from "react";
import type { DaemonClient } from "../engine/client";
import type { EngineConfig, EngineState, WallpaperItem } from "../engine/types";
import { localFileTitle } from "../flows/favoritePick";
import { useI18n } from "../i18n/i18n";
import { fileBaseName } from "../shell/files";
import { Icon } from "./Icon";
import { MediaThumb } from "./MediaThumb";
import { MeetingModePicker, type MeetingModePickerProps } from "./MeetingModePicker";
import { MeetingSwitch } from "./MeetingSwitch";

export interface MeetingModeCardProps {
  client: DaemonClient;
  state: EngineState | null;
  config: EngineConfig | null;
  updateConfig(change: Partial<EngineConfig>): void;
  backLabel?: string;
  testSeams?: Pick<MeetingModePickerProps, "resolveBundledFile" | "pickLocalFile" | "scan">;
}

/** The meeting mode's switch and its chosen wallpaper; the picker opens from here. */
export function MeetingModeCard({ client, state, config, updateConfig, backLabel, testSeams }: MeetingModeCardProps) {
  const { t, lang } = useI18n();
  const [picking, setPicking] = useState(false);
  const enabled = config?.screen_share_enabled ?? false;
  const wallpaper = (config?.screen_share_wallpaper as WallpaperItem | null | undefined) ?? null;
  const unknown = config === null;

  const toggle = (on: boolean) => {
    updateConfig({ screen_share_enabled: on });
    if (on && !wallpaper) setPicking(true);
  };

  return (
    <div className="card meeting-card">
      <span className="chip chip--sm">{t("settings.screenSharePlatforms")}</span>
      <MeetingSwitch enabled={enabled} active={state?.screen_share_active === true} disabled={unknown} onToggle={toggle} />
      <div className="meeting-card__wallpaper">
        <span className="meeting-card__thumb">{wallpaper ? <MediaThumb item={wallpaper} /> : <Icon name="monitor" size={28} />}</span>
        <div className="meeting-card__text">
          <span className="eyebrow">{t("settings.screenShareWallpaperLabel")}</span>
          <strong>{wallpaper ? localFileTitle(wallpaper, lang) : t("settings.screenShareNoWallpaper")}</strong>
          <span className="muted small">
            {wallpaper ? `${fileBaseName(wallpaper.path)} · ${wallpaper.kind}` : t(enabled ? "settings.screenShareMissingHint" : "settings.screenShareIdleHint")}
          </span>
        </div>
        <div className="meeting-card__actions">
          <button type="button" className="btn btn--sm" disabled={unknown} onClick={() => setPicking(true)}>
            {t(wallpaper ? "settings.screenShareChange" : "settings.screenShareChoose")}
          </button>
          {wallpaper && (
            <button type="button" className="btn btn--sm btn--ghost" disabled={unknown} onClick={() => updateConfig({ screen_share_wallpaper: null })}>
              {t("settings.screenShareClear")}
            </button>
          )}
        </div>
      </div>
      {picking && (
        <MeetingModePicker
          client={client}
          selected={wallpaper}
          onPick={(item) => updateConfig({ screen_share_wallpaper: item })}
          onClose={() => setPicking(false)}
          backLabel={backLabel}
          {...testSeams}
        />
      )}
    </div>
  );
}
