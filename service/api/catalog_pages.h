#pragma once
// Serialized /v1/catalog answers kept per catalog and query, so a browse is answered without
// filtering, sorting and joining items again. Pages belong to one catalog: when the store hands
// out another (it changed, or the seed stands in), every page is dropped. The total is bounded in
// bytes; the least recently used page goes first. Safe from several threads.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "service/store/store.h"

namespace service::api {

class CatalogPages {
 public:
  using Body = std::shared_ptr<const std::string>;
  static constexpr std::size_t kDefaultBytes = 8 << 20;

  explicit CatalogPages(std::size_t max_bytes = kDefaultBytes) : max_bytes_(max_bytes) {}

  // The page kept for `query` of `catalog`, or null.
  Body find(const std::shared_ptr<const store::Catalog>& catalog, const std::string& query);
  // Keeps `body` as the page for `query` of `catalog`. A page over an eighth of the bound is not
  // kept, so one large answer cannot empty the others.
  void keep(const std::shared_ptr<const store::Catalog>& catalog, const std::string& query,
            Body body);

  std::size_t bytes() const;
  std::size_t pages() const;

 private:
  struct Page {
    std::string query;
    Body body;
  };
  // With the lock held: drops every page unless they belong to `catalog`.
  void follow(const std::shared_ptr<const store::Catalog>& catalog);
  void drop_last();

  mutable std::mutex mutex_;
  const std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  // Held, so its address cannot be reused by a later catalog while pages are kept for it.
  std::shared_ptr<const store::Catalog> catalog_;
  std::list<Page> recent_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Page>::iterator> index_;  // keys view `recent_`
};

}  // namespace service::api
