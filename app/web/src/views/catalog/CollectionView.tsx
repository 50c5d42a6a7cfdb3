import { useEffect, useState } from "react";
import { withBuiltInCollectionItems } from "../../catalog/builtIn";
import { collectionTitle } from "../../catalog/presentation";
import { CatalogCard } from "../../components/catalog/CatalogCard";
import { OfflineRetry } from "../../components/catalog/toasts";
import { Icon } from "../../components/Icon";
import { useI18n } from "../../i18n/i18n";
import type { CatalogCollection, CatalogItem, CollectionItemsFn, ItemsAnswer } from "../../service/catalog";
import { useQuietRecheck } from "../../service/growing";
import { SkeletonCards } from "./cards";

export function CollectionView({
  collection,
  onOpen,
  onBack,
  transport = withBuiltInCollectionItems(),
}: {
  collection: CatalogCollection;
  onOpen(item: CatalogItem): void;
  onBack(): void;
  transport?: CollectionItemsFn;
}) {
  const { t, lang } = useI18n();
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState(false);
  const [retries, setRetries] = useState(0);

  // A re-ask while the catalog grows keeps the items on screen until its answer replaces them.
  const [answer, setAnswer] = useState<ItemsAnswer | null>(null);
  const takeQuiet = useQuietRecheck(answer, () => setRetries((n) => n + 1));
  const items = answer?.items ?? [];

  useEffect(() => {
    let live = true;
    const quiet = takeQuiet();
    if (!quiet) {
      setLoading(true);
      setError(false);
    }
    transport(collection.id).then(
      (fresh) => live && (setAnswer(fresh), setLoading(false)),
      () => {
        if (!live) return;
        if (quiet) return setAnswer((old) => old && { ...old });
        setAnswer(null);
        setError(true);
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [transport, collection.id, retries]);

  return (
    <div className="view view--collection" data-view="collection" data-collection-id={collection.id}>
      <header className="view-head">
        <button type="button" className="btn btn--ghost btn--sm" onClick={onBack}>
          <Icon name="arrow-left" size={14} /> {t("collections.back")}
        </button>
        <h2>{collectionTitle(collection, lang)}</h2>
        {/* The record the page was opened with may predate items a growing catalog added since. */}
        <span className="muted">{t("collections.count", { n: Math.max(collection.itemCount, items.length) })}</span>
      </header>
      {error ? (
        <OfflineRetry onRetry={() => setRetries((n) => n + 1)} />
      ) : loading && items.length === 0 ? (
        <div className="catalog-grid">
          <SkeletonCards n={6} />
        </div>
      ) : items.length === 0 ? (
        <p className="muted">{t("collections.empty")}</p>
      ) : (
        <div className="catalog-grid">
          {items.map((item) => (
            <CatalogCard key={item.id} item={item} onOpen={onOpen} />
          ))}
        </div>
      )}
    </div>
  );
}
