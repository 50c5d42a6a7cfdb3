import { Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { DaemonBanner } from "../components/DaemonBanner";
import { TopBar } from "../components/TopBar";
import { DaemonClient } from "../engine/client";
import { useDaemon, useEngineStarter, useStoppedEngineListener } from "../engine/hooks";
import { IpcTransport } from "../engine/transport";
import { useI18n } from "../i18n/i18n";
import { DaemonBannerStore } from "../stores/daemonBanner";
import { applyStoredDensity } from "../theme/density";
import { configureCatalogMedia, useCatalogPages } from "../views/catalog/CatalogPages";
import type { ExplorePreset } from "../views/catalog/CatalogView";
import type { CatalogItem } from "../service/catalog";
import { itemById } from "../catalog/builtIn";
import { SECTION_KEY } from "../views/settings/prefs";
import { applyStoredAccent } from "../theme/accent";
import { useAppFlows } from "./appFlows";
import { lazyNamed } from "./lazyNamed";
import { command, onAppEvent } from "./commands";
import { resolveBundledFile } from "./resources";
import { writePref } from "./storage";
import { localFileTitle } from "../flows/favoritePick";
import { useStarterRefresh } from "../flows/fill";
import type { EngineConfig, WallpaperItem } from "../engine/types";
import type { LastApplied } from "../flows/quality";
import { useStore } from "../stores/store";

export type { ExplorePreset };

const SettingsView = lazyNamed(() => import("../views/settings/SettingsView"), "SettingsView");
const StudioView = lazyNamed(() => import("../views/studio/StudioView"), "StudioView");
const AddToPlaylistDialog = lazyNamed(() => import("../views/dialogs/AddToPlaylistDialog"), "AddToPlaylistDialog");
const MeetingModePicker = lazyNamed(() => import("../components/MeetingModePicker"), "MeetingModePicker");

/** The tab a request selects: "scenes" has no tab of its own and shows the catalog. */
export function tabFor(request: string): string {
  return request === "scenes" ? "catalog" : request;
}

/** What plays, by name: the catalog item this window last applied while it is what plays, else
 *  the file's built-in title or its name. */
function playingTitle(current: WallpaperItem, applied: LastApplied | null, lang: string): string {
  return applied?.path === current.path ? applied.item.title : localFileTitle(current, lang);
}

/** The root of the interface: one engine client for every view, the tabs, the engine banner and
 *  the reaction to the window being hidden and shown. */
export function App() {
  const [client] = useState(() => new DaemonClient(new IpcTransport()));
  const [banners] = useState(() => new DaemonBannerStore());
  const { lang, t } = useI18n();
  const snapshot = useDaemon(client);
  const [tab, setTab] = useState("catalog");
  const [explorePreset, setExplorePreset] = useState<ExplorePreset | null>(null);
  const [windowHidden, setWindowHidden] = useState(false);
  const [meetingPicker, setMeetingPicker] = useState(false);
  const main = useRef<HTMLElement>(null);

  useStoppedEngineListener(client);
  const starter = useEngineStarter(client, snapshot.status);

  useLayoutEffect(applyStoredDensity, []);
  useLayoutEffect(applyStoredAccent, []);
  useLayoutEffect(configureCatalogMedia, []);

  useEffect(() => {
    command("ui_ready", {}).catch(() => {});
    client.connect();
    return () => client.disconnect();
  }, [client]);

  useEffect(() => banners.listen(), [banners]);

  useEffect(() => {
    const show = () => setWindowHidden(false);
    const onVisibility = () => document.visibilityState === "visible" && show();
    const removers = [
      onAppEvent("kestara://window-hidden", () => setWindowHidden(true)),
      onAppEvent("kestara://window-shown", show),
    ];
    window.addEventListener("focus", show);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      removers.forEach((remove) => remove());
      window.removeEventListener("focus", show);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  // The menu-bar panel speaks the interface's language: told on every connection and change.
  useEffect(() => {
    if (snapshot.status === "connected") client.setUiLanguage(lang).catch(() => {});
  }, [client, snapshot.status, lang]);

  const scrollMainToTop = useCallback(() => {
    if (!main.current) return;
    main.current.scrollTop = 0;
    main.current.scrollLeft = 0;
  }, []);

  const leavePage = useRef(() => {});
  const selectTab = useCallback((next: string) => {
    leavePage.current();
    setExplorePreset(null);
    setTab(tabFor(next));
  }, []);

  const exploreWith = useCallback((preset: ExplorePreset) => {
    leavePage.current();
    // A copy, so that the same preset given twice is told to the view twice.
    setExplorePreset({ ...preset });
    setTab("explore");
  }, []);

  const openItem = useRef((_: string) => {});
  const applyItem = useRef((_: CatalogItem) => Promise.resolve(false));
  const flows = useAppFlows(client, snapshot, {
    onOpen: (id) => openItem.current(id),
    onView: selectTab,
    apply: (item) => applyItem.current(item),
    resolveBundledFile,
  });
  const [addingItem, setAddingItem] = useState<CatalogItem | null>(null);
  const [playlistToOpen, setPlaylistToOpen] = useState<string | null>(null);
  const playlistOpened = useCallback(() => setPlaylistToOpen(null), []);
  const starters = useStarterRefresh(client, snapshot.status === "connected");
  // The weather's settings live at the top of the engine section.
  const openWeatherSettings = useCallback(() => {
    writePref(SECTION_KEY, "engine");
    selectTab("settings");
  }, [selectTab]);
  const catalog = useCatalogPages(client, snapshot, {
    selectTab,
    exploreWith,
    addToPlaylist: setAddingItem,
    playlistToOpen,
    onPlaylistOpened: playlistOpened,
    starters,
    openSettings: openWeatherSettings,
  });
  leavePage.current = catalog.closePage;
  useEffect(scrollMainToTop, [tab, catalog.page, scrollMainToTop]);
  applyItem.current = (item) => catalog.flow.applyCatalogItem(item);
  // A linked item opens on the catalog tab; an unknown one shows the tab alone.
  openItem.current = (id) => {
    selectTab("catalog");
    void itemById(id).then((item) => item && catalog.open(item, "catalog"));
  };

  const openUpdates = useCallback(() => {
    selectTab("settings");
    scrollMainToTop();
  }, [selectTab, scrollMainToTop]);

  const connected = snapshot.status === "connected";
  const current = snapshot.current;
  const config = connected ? (snapshot.state?.config ?? null) : null;
  const sendConfig = (next: EngineConfig) => void client.setConfig(next).catch(() => {});
  const applied = useStore(catalog.flow.applied);

  return (
    <div className="app-shell">
      <TopBar
        tab={tab}
        onTab={selectTab}
        status={snapshot.status}
        playback={snapshot.state?.playback ?? null}
        onSearch={() => exploreWith({ focusSearch: true })}
        onImport={() => selectTab("library")}
        onStartEngine={starter.start}
        engineStarting={starter.starting}
        engineError={starter.error !== null}
        currentTitle={connected ? (current ? playingTitle(current, applied, lang) : "") : undefined}
        currentWallpaper={current}
        onOpenScreens={() => selectTab("screens")}
        screenShareEnabled={config?.screen_share_enabled === true}
        screenShareActive={snapshot.state?.screen_share_active === true}
        onMeeting={connected ? () => setMeetingPicker(true) : undefined}
        onOpenUpdates={openUpdates}
        updater={{ status: flows.updater.status, version: flows.updater.info?.version ?? null, percent: flows.updater.progress }}
      />
      <DaemonBanner store={banners} status={snapshot.status} onStarted={client.connect} />
      <main ref={main} className={`app-main app-main--${catalog.pageKind ?? tab}`}>
        {/* Every view but the catalog's loads its script when it is first shown. */}
        <Suspense fallback={null}>
          {!windowHidden &&
            (tab === "settings" ? (
              <SettingsView
                client={client}
                account={flows.account}
                onAccountChanged={flows.accountChanged}
                updater={flows.updater}
                onOpenStudio={() => selectTab("studio")}
                onOpenScreens={() => selectTab("screens")}
              />
            ) : tab === "studio" ? (
              <StudioView client={client} />
            ) : (
              catalog.render(tab, explorePreset)
            ))}
        </Suspense>
      </main>
      {catalog.overlays}
      {flows.overlays}
      {addingItem && (
        <Suspense fallback={null}>
          <AddToPlaylistDialog
            item={addingItem}
            client={client}
            onClose={() => setAddingItem(null)}
            onOpenPlaylist={(id) => {
              setAddingItem(null);
              selectTab("playlists");
              setPlaylistToOpen(id);
            }}
          />
        </Suspense>
      )}
      {meetingPicker && config && (
        <Suspense fallback={null}>
          <MeetingModePicker
            client={client}
            selected={config.screen_share_wallpaper ?? null}
            // A picked wallpaper also switches meeting mode on; clearing it leaves the switch alone.
            onPick={(item) => sendConfig({ ...config, screen_share_wallpaper: item, ...(item && { screen_share_enabled: true }) })}
            onClose={() => setMeetingPicker(false)}
            backLabel={t("settings.screenSharePickerClose")}
            meeting={{
              enabled: config.screen_share_enabled === true,
              active: snapshot.state?.screen_share_active === true,
              onToggle: (on) => sendConfig({ ...config, screen_share_enabled: on }),
            }}
          />
        </Suspense>
      )}
    </div>
  );
}
