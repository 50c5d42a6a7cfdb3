/*
 * Caches finished answers in a list ordered by last use, with a hash index from query to list
 * node. Both find and keep take the lock and then call follow, which empties the cache when given
 * another catalog object; pointers are compared, not contents. The index keys are views of the
 * strings inside the list nodes, so an index entry must be erased before its node.
 */
#include "service/api/catalog_pages.h"

namespace service::api {

namespace {

std::size_t weight(const std::string& query, const CatalogPages::Body& body) {
  return query.size() + body->size();
}

}  // namespace

void CatalogPages::follow(const std::shared_ptr<const store::Catalog>& catalog) {
  if (catalog_ == catalog) return;
  index_.clear();
  recent_.clear();
  bytes_ = 0;
  catalog_ = catalog;
}

void CatalogPages::drop_last() {
  const Page& last = recent_.back();
  bytes_ -= weight(last.query, last.body);
  index_.erase(last.query);
  recent_.pop_back();
}

CatalogPages::Body CatalogPages::find(const std::shared_ptr<const store::Catalog>& catalog,
                                      const std::string& query) {
  std::lock_guard lock(mutex_);
  follow(catalog);
  auto it = index_.find(query);
  if (it == index_.end()) return nullptr;
  // Splicing moves the node without copying it, so the iterator and the key view in index_ stay
  // valid.
  recent_.splice(recent_.begin(), recent_, it->second);
  return it->second->body;
}

void CatalogPages::keep(const std::shared_ptr<const store::Catalog>& catalog,
                        const std::string& query, Body body) {
  std::size_t w = weight(query, body);
  if (w > max_bytes_ / 8) return;
  std::lock_guard lock(mutex_);
  follow(catalog);
  if (index_.count(query)) return;  // another thread made it meanwhile
  while (bytes_ + w > max_bytes_) drop_last();
  recent_.push_front(Page{query, std::move(body)});
  // The key must view the node's own string; the caller's query may be gone after this call.
  index_.emplace(recent_.front().query, recent_.begin());
  bytes_ += w;
}

std::size_t CatalogPages::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t CatalogPages::pages() const {
  std::lock_guard lock(mutex_);
  return recent_.size();
}

}  // namespace service::api
