import { useI18n } from "../../i18n/i18n";

// What stands between a weather playlist and the weather: the engine's reason, shown with a way
// to the settings, and the failures of a command that the weather refused.

/** The `weather` of `playlists_list`. */
export interface WeatherInfo {
  enabled?: boolean;
  condition?: string | null;
  location?: unknown;
}

export type FailureKind = "weather_disabled" | "weather_unavailable" | "general";

export function classifyPlaylistError(message: string): FailureKind {
  if (message.includes("needs the weather")) return "weather_disabled";
  if (message.includes("no condition is known yet")) return "weather_unavailable";
  return "general";
}

export const FAILURE_TEXT: Record<FailureKind, string> = {
  weather_disabled: "playlists.blockedWeatherDisabled",
  weather_unavailable: "playlists.blockedWeatherUnavailable",
  general: "playlists.errorGeneric",
};

/** The text of a blocked playlist's reason: without a weather location, that is what is missing. */
export function blockedTextKey(reason: string | null | undefined, weather: WeatherInfo | null): string | null {
  if (reason === "weather_disabled") return "playlists.blockedWeatherDisabled";
  if (reason === "weather_unavailable") return weather?.location ? "playlists.blockedWeatherUnavailable" : "settings.weatherStatusNeedsLocation";
  return null;
}

/** A blocked playlist's reason, in a bar with the way to the settings when there is one. */
export function BlockedBar(props: { reason: string | null | undefined; weather: WeatherInfo | null; button: string; onOpenSettings?(): void }) {
  const { t } = useI18n();
  const text = blockedTextKey(props.reason, props.weather);
  if (!text) return null;
  return (
    <div className="pl-state" data-field="blocked">
      <span>{t(text)}</span>
      {props.onOpenSettings && (
        <button type="button" className="btn btn--soft btn--sm" onClick={props.onOpenSettings}>
          {t(props.button)}
        </button>
      )}
    </div>
  );
}

/** A command's failure; the two weather refusals offer the way to the settings. */
export function FailureLine({ kind, onOpenSettings }: { kind: FailureKind; onOpenSettings?(): void }) {
  const { t } = useI18n();
  return (
    <p className="detail-error pl-failure" role="alert">
      {t(FAILURE_TEXT[kind])}
      {kind !== "general" && onOpenSettings && (
        <button type="button" className="btn btn--soft btn--sm" onClick={onOpenSettings}>
          {t("playlists.openSettings")}
        </button>
      )}
    </p>
  );
}
