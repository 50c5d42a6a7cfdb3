import { Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import {
  DusklineCatalog,
  withBuiltInCollectionItems,
  withBuiltInCollections,
  withBuiltInQuery,
} from "../../catalog/builtIn";
import { NoticeToast } from "../../components/catalog/toasts";
import type { DaemonClient } from "../../engine/client";
import type { Snapshot } from "../../engine/types";
import { ApplyFlow } from "../../flows/apply";
import { useI18n } from "../../i18n/i18n";
import { configureMediaBases, webServiceBase } from "../../service/base";
import { CatalogSearch, listSections, queryCatalog, type CatalogCollection, type CatalogItem, type ScreenRecord } from "../../service/catalog";
import { shell } from "../../shell/bridge";
import { lazyNamed } from "../../shell/lazyNamed";
import { recordApplied } from "../../stores/appliedHistory";
import { useStore } from "../../stores/store";
import { systemScreens, withCurrentWallpapers } from "../detail/screens";
import { CatalogView, type ExplorePreset } from "./CatalogView";
import type { StarterStatus } from "../playlists/StarterCards";

// The catalog side of the shell: the tabs "catalog", "explore" and "library", the detail and
// collection pages over them, the apply flow every view shares and its dialogs and toasts.
// Only the catalog's own view is in the start's script; the others load when first shown.

const DetailView = lazyNamed(() => import("../detail/DetailView"), "DetailView");
const ExploreView = lazyNamed(() => import("../explore/ExploreView"), "ExploreView");
const LibraryView = lazyNamed(() => import("../library/LibraryView"), "LibraryView");
const PlaylistsView = lazyNamed(() => import("../playlists/PlaylistsView"), "PlaylistsView");
const ScreensView = lazyNamed(() => import("../screens/ScreensView"), "ScreensView");
const CollectionView = lazyNamed(() => import("./CollectionView"), "CollectionView");
const ScreenPickDialog = lazyNamed(() => import("../dialogs/ScreenPickDialog"), "ScreenPickDialog");

type Page = { kind: "detail"; item: CatalogItem; from: string } | { kind: "collection"; collection: CatalogCollection };

const query = withBuiltInQuery();
// The starter playlists' candidates come from the web service's stock media only.
const starterSearch = new CatalogSearch((q) => queryCatalog()({ q })).search;
// A detail page's related items come from the web service only.
const serviceQuery = queryCatalog();
// A playlist's item picker searches as Explore does: the built-in collection, then the service.
const pickerSearch = new CatalogSearch((q) => query({ q })).search;
const collections = withBuiltInCollections();
const collectionItems = withBuiltInCollectionItems();
const appSections = listSections();
const exploreSections = () => appSections("explore");

/** Inside the app, built-in media load from the service's "/dl" area. */
export function configureCatalogMedia(): void {
  if (shell().inApp) configureMediaBases({ fileBase: `${webServiceBase}/dl`, assetBase: `${webServiceBase}/dl` });
}

export interface CatalogPages {
  /** The page shown over the tab, for the main area's class. */
  pageKind: string | null;
  /** A new value whenever a detail or collection page opens or is left. */
  page: object | null;
  /** The view for a tab, or null when the tab is not the catalog's. */
  render(tab: string, explorePreset: ExplorePreset | null): ReactNode | null;
  overlays: ReactNode;
  /** Leaves a detail or collection page (a tab was picked). */
  closePage(): void;
  /** Shows an item's detail page over a tab. */
  open(item: CatalogItem, from: string): void;
  flow: ApplyFlow;
}

export function useCatalogPages(
  client: DaemonClient,
  snapshot: Snapshot,
  nav: {
    selectTab(tab: string): void;
    exploreWith(preset: ExplorePreset): void;
    addToPlaylist(item: CatalogItem): void;
    playlistToOpen: string | null;
    onPlaylistOpened(): void;
    starters: { status: StarterStatus; version: number; retry(): void };
    /** Opens the settings where the weather is set up. */
    openSettings(): void;
  },
): CatalogPages {
  const i18n = useI18n();
  const i18nRef = useRef(i18n);
  i18nRef.current = i18n;
  const [flow] = useState(() => new ApplyFlow(client, { i18n: () => i18nRef.current, onApplied: recordApplied }));
  const progress = useStore(flow.progress);
  const notice = useStore(flow.notice);
  const detailError = useStore(flow.detailError);
  const pick = useStore(flow.pick);
  const tryOn = useStore(flow.tryOn);
  const [page, setPage] = useState<Page | null>(null);
  const [screenDetails, setScreenDetails] = useState<ScreenRecord[]>([]);
  const connected = snapshot.status === "connected";
  const { t } = i18n;

  useEffect(() => flow.onStateChange(snapshot.state), [flow, snapshot.state]);

  // The detail page shows the screens' names and sizes while it is open: asked again for each item
  // and whenever the engine's screens change; none while the engine is away.
  const detailItem = page?.kind === "detail" ? page.item : null;
  const screenIds = (snapshot.state?.screens ?? []).join("\0");
  useEffect(() => {
    if (!connected) setScreenDetails([]);
    if (!detailItem || !connected) return;
    let live = true;
    client.getSystem().then((answer) => live && setScreenDetails(systemScreens(answer)), () => {});
    return () => {
      live = false;
    };
  }, [client, detailItem, connected, screenIds]);

  const open = useCallback((item: CatalogItem, from: string) => setPage({ kind: "detail", item, from }), []);
  const back = useCallback(() => setPage(null), []);
  const canTry = connected && (snapshot.current !== null || tryOn !== null);

  const render = (tab: string, explorePreset: ExplorePreset | null): ReactNode | null => {
    if (page?.kind === "detail")
      return (
        <DetailView
          item={page.item}
          onApply={(item, screens) => (screens ? flow.applyCatalogItem(item, screens) : flow.applyWithScreenChoice(item))}
          onTryOn={canTry ? flow.tryItem : undefined}
          onBack={back}
          backLabel={t(`nav.${page.from}`)}
          onOpenCategory={(category) => {
            setPage(null);
            nav.exploreWith({ category });
          }}
          onOpenScreens={() => {
            setPage(null);
            nav.selectTab("screens");
          }}
          onOpenItem={(item) => open(item, page.from)}
          onAddToPlaylist={nav.addToPlaylist}
          screens={snapshot.state?.screens ?? []}
          screenDetails={screenDetails}
          engineConnected={connected}
          applyErrorMessage={detailError}
          applyProgress={progress[page.item.id]}
          audio={snapshot.audio}
          onToggleAudio={connected ? (on) => void client.setAudio(on).catch(() => {}) : undefined}
          relatedTransport={serviceQuery}
        />
      );
    if (page?.kind === "collection")
      return <CollectionView collection={page.collection} onOpen={(item) => open(item, "catalog")} onBack={back} transport={collectionItems} />;
    if (tab === "library")
      return (
        <LibraryView
          client={client}
          onApplyOnline={flow.applyWithScreenChoice}
          onPickScreens={(name, item) => flow.pickScreens(name, { local: item })}
          onOpenOnline={(item) => open(item, "library")}
          cache={shell().inApp ? undefined : null}
        />
      );
    if (tab === "playlists")
      return (
        <PlaylistsView
          client={client}
          onOpenSettings={nav.openSettings}
          initialPlaylistId={nav.playlistToOpen}
          onOpenConsumed={nav.onPlaylistOpened}
          catalog={starterSearch}
          pickerSearch={pickerSearch}
          refreshVersion={nav.starters.version}
          starterStatus={nav.starters.status}
          onRetryStarters={nav.starters.retry}
        />
      );
    if (tab === "screens") return <ScreensView client={client} onApplyOnline={(item, screens) => flow.applyCatalogItem(item, screens)} />;
    if (tab === "catalog")
      return (
        <CatalogView
          onOpen={(item) => open(item, "catalog")}
          onApply={flow.applyWithScreenChoice}
          onSeeAll={() => nav.selectTab("explore")}
          onExplore={nav.exploreWith}
          onOpenCollection={(collection) => setPage({ kind: "collection", collection })}
          transport={query}
          collectionsTransport={collections}
          dusklineItems={DusklineCatalog}
          applyProgressById={progress}
        />
      );
    if (tab === "explore")
      return (
        <ExploreView
          onOpen={(item) => open(item, "explore")}
          onApply={flow.applyWithScreenChoice}
          preset={explorePreset}
          screenCount={snapshot.state?.screens?.length ?? 0}
          onConfigureScreens={() => nav.selectTab("screens")}
          onAddToPlaylist={nav.addToPlaylist}
          transport={query}
          sectionsTransport={exploreSections}
          applyProgressById={progress}
        />
      );
    return null;
  };

  const overlays = (
    <>
      {pick && (
        <Suspense fallback={null}>
          <ScreenPickDialog
            title={pick.title}
            item={pick.item}
            local={pick.local}
            screens={withCurrentWallpapers(pick.screens, snapshot.state?.per_screen)}
            onChoose={(screens) => pick.resolve(screens)}
            onCancel={() => pick.resolve(null)}
          />
        </Suspense>
      )}
      {tryOn && (
        <div className="toast trial-toast" role="status">
          <span className="toast__text">{t("detail.trialStatus", { name: tryOn.name, s: tryOn.remaining })}</span>
          <button type="button" className="btn btn--soft btn--sm" onClick={flow.tryOn.keep}>
            {t("detail.trialKeep")}
          </button>
          <button type="button" className="btn btn--ghost btn--sm" onClick={flow.tryOn.revert}>
            {t("detail.trialRevert")}
          </button>
        </div>
      )}
      {notice && <NoticeToast message={notice.message} tone={notice.tone} onDismiss={() => flow.notice.show(null)} />}
    </>
  );

  return { pageKind: page?.kind ?? null, page, render, overlays, closePage: back, open, flow };
}
