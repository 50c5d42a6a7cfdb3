import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { DusklineCatalog, itemById } from "../catalog/builtIn";
import type { DaemonClient } from "../engine/client";
import type { Snapshot } from "../engine/types";
import { localFileTitle } from "../flows/favoritePick";
import { toggleMeetingMode, type ResolveBundledFile } from "../flows/meetingMode";
import { useUpdater, type Updater } from "../flows/updater";
import { useI18n } from "../i18n/i18n";
import { AccountClient, accountTransport } from "../service/account";
import { webServiceBase } from "../service/base";
import type { CatalogItem } from "../service/catalog";
import { CrashReportFlow, useCrashReportChecks } from "../stores/crashReports";
import { DeepLinkHandler, type DeepLinkHooks } from "../stores/deepLink";
import { startFavoritesSync, type FavoritesSync } from "../stores/favoritesSync";
import { MoveToApplicationsFlow } from "../stores/moveToApps";
import { CrashReportDialog } from "../views/dialogs/CrashReportDialog";
import { DeepLinkDialog } from "../views/dialogs/DeepLinkDialog";
import { MoveToAppsDialog } from "../views/dialogs/MoveToAppsDialog";
import { CURATED_IDS, isOnboarded, markOnboarded, OnboardingDialog } from "../views/onboarding/OnboardingDialog";
import { command, onAppEvent } from "./commands";

// The app-wide flows the shell runs besides its views: deep links, updates, crash reports, the
// install-location prompt, onboarding, the account and its favorites sync.

// Built-in ids from the table, the others from the service.
const fetchItem = (id: string) => itemById(id);
const curated = CURATED_IDS.map((id) => DusklineCatalog.find((item) => item.id === id)).filter(
  (item): item is CatalogItem => item !== undefined,
);

export interface AppFlows {
  updater: Updater;
  account: AccountClient;
  accountChanged(): void;
  overlays: ReactNode;
}

export interface AppFlowHooks extends DeepLinkHooks {
  apply(item: CatalogItem): Promise<boolean>;
  /** Finds a bundled resource file (the library's resolver); a failure leaves the setting alone. */
  resolveBundledFile: ResolveBundledFile;
}

export function useAppFlows(client: DaemonClient, snapshot: Snapshot, hooks: AppFlowHooks): AppFlows {
  const updater = useUpdater();
  const [account] = useState(() => new AccountClient(accountTransport(webServiceBase)));
  const [deepLinks] = useState(() => new DeepLinkHandler(client, webServiceBase, fetchItem));
  const [crashes] = useState(() => new CrashReportFlow());
  const [moveFlow] = useState(() => new MoveToApplicationsFlow());
  const [onboarded, setOnboarded] = useState(isOnboarded);
  // Shown from the first effect on: the shell's layout effects have set the media bases by then.
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);
  const [meetingError, setMeetingError] = useState<string | null>(null);
  const latest = useRef(hooks);
  latest.current = hooks;
  const linkHooks = useMemo<DeepLinkHooks>(
    () => ({ onOpen: (id) => latest.current.onOpen(id), onView: (view) => latest.current.onView(view) }),
    [],
  );

  // Deep links: the one from the command line once, then every forwarded one.
  useEffect(() => {
    let live = true;
    command("url_scheme_take_pending", {}).then(
      (url) => live && url !== null && deepLinks.handleUrl(url, linkHooks),
      () => {},
    );
    const stop = onAppEvent("kestara://url", (url) => deepLinks.handleUrl(url, linkHooks));
    return () => {
      live = false;
      stop();
    };
  }, [deepLinks, linkHooks]);

  useCrashReportChecks(crashes);

  useEffect(() => {
    let live = true;
    command("install_class", {}).then(
      (status) => live && moveFlow.onStatus(status),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [moveFlow]);

  // The favorites sync runs while a token is held.
  const signedIn = useSyncExternalStore(account.subscribe, () => account.token() !== null);
  useEffect(() => void account.load(), [account]);
  useEffect(() => {
    if (!signedIn) return;
    const sync: FavoritesSync = startFavoritesSync(account, fetchItem);
    return () => void sync.stop();
  }, [account, signedIn]);
  const accountChanged = useCallback(() => void account.load(), [account]);

  const config = snapshot.status === "connected" ? snapshot.state?.config : undefined;
  const meetingOn = config?.screen_share_enabled === true;
  const meetingWallpaper = config?.screen_share_wallpaper;
  const { lang } = useI18n();
  const overlays = (
    <>
      {mounted && !onboarded && (
        <OnboardingDialog
          screens={snapshot.state?.screens?.length ?? 0}
          apply={(item) => latest.current.apply(item)}
          onDone={() => {
            markOnboarded();
            setOnboarded(true);
          }}
          meetingOn={meetingOn}
          meetingName={meetingWallpaper ? localFileTitle(meetingWallpaper, lang) : null}
          onToggleMeeting={(on) =>
            void toggleMeetingMode(client, config, on, latest.current.resolveBundledFile).then(setMeetingError)
          }
          meetingError={meetingError}
          curated={curated}
        />
      )}
      <DeepLinkDialog handler={deepLinks} />
      <CrashReportDialog flow={crashes} />
      <MoveToAppsDialog flow={moveFlow} />
    </>
  );
  return { updater, account, accountChanged, overlays };
}
