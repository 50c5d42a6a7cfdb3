import { useI18n } from "../i18n/i18n";
import { SettingRow } from "./SettingRow";
import { Switch } from "./Switch";

/** The meeting mode's on/off row, with the badge while a shared screen shows its wallpaper. */
export function MeetingSwitch({ enabled, active, disabled, onToggle }: { enabled: boolean; active: boolean; disabled?: boolean; onToggle(on: boolean): void }) {
  const { t } = useI18n();
  return (
    <SettingRow
      title={
        <>
          {t("settings.screenShareTitle")}
          {active && <span className="pill pill--live">{t("settings.screenShareActiveBadge")}</span>}
        </>
      }
      desc={t("settings.screenShareDesc")}
    >
      <Switch large label={t("settings.screenShareTitle")} on={enabled} disabled={disabled} onChange={onToggle} />
    </SettingRow>
  );
}
