import type { CatalogCollection, CatalogItem, CatalogSection } from "../service/catalog";
import { webServiceBase } from "../service/base";

// The product's web service for tests: it answers the catalog paths from in-memory lists through a
// replaced `fetch`, records every request and can be taken down.

export function webItem(id: string, extra: Partial<CatalogItem> = {}): CatalogItem {
  return {
    id,
    title: `Web ${id}`,
    kind: "Video",
    width: 1920,
    height: 1080,
    duration: 10,
    previewUrl: `https://cdn.example.test/${id}.jpg`,
    mediaUrl: `https://cdn.example.test/${id}.mp4`,
    downloads: 5000,
    likes: 400,
    tags: ["nature"],
    ...extra,
  };
}

export class FakeService {
  items: CatalogItem[] = [];
  sections: CatalogSection[] = [];
  collections: CatalogCollection[] = [];
  /** false: every request fails like an unreachable host. */
  up = true;
  /** A status to answer every request with instead of the lists. */
  status = 200;
  /** Every request URL, in order. */
  readonly requests: URL[] = [];
  private original: typeof fetch | undefined;

  install(): this {
    this.original = globalThis.fetch;
    globalThis.fetch = ((input: RequestInfo | URL) => this.fetch(new URL(String(input)))) as typeof fetch;
    return this;
  }

  uninstall(): void {
    if (this.original) globalThis.fetch = this.original;
  }

  requestsTo(path: string): URLSearchParams[] {
    return this.requests.filter((url) => url.pathname === path).map((url) => url.searchParams);
  }

  private async fetch(url: URL): Promise<Response> {
    this.requests.push(url);
    if (!this.up || url.origin !== webServiceBase) throw new TypeError("Failed to fetch");
    if (this.status !== 200) return new Response("{}", { status: this.status });
    const q = url.searchParams;
    const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });
    switch (url.pathname) {
      case "/v1/catalog": {
        const words = (q.get("q") ?? "").toLowerCase();
        const items = this.items.filter(
          (item) =>
            (!words || item.title.toLowerCase().includes(words)) &&
            (!q.get("category") || item.tags?.includes(q.get("category")!)) &&
            (!q.get("kind") || item.kind.toLowerCase() === q.get("kind")),
        );
        return json({ items, degraded: false });
      }
      case "/v1/catalog/item":
        return json({ item: this.items.find((item) => item.id === q.get("id")) ?? null });
      case "/v1/sections":
        return json({ sections: this.sections });
      case "/v1/collections":
        return json({ collections: this.collections });
      case "/v1/collections/items":
        return json({ items: this.items.filter((item) => item.collectionId === q.get("id")), degraded: false });
      default:
        return new Response("{}", { status: 404 });
    }
  }
}
