// Catalog queries, collections and sections.

#include <fmt/format.h>

#include <algorithm>

#include "common/json/reader.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"
#include "service/api/reply.h"
#include "service/api/routes.h"
#include "service/seed/seed.h"
#include "service/seed/seeding.h"

namespace service::api {

namespace {

// Applies when the request names no limit. A larger limit is cut to kMaxLimit without an error, so
// limit=500 answers at most 200 items.
constexpr int kDefaultLimit = 60;
constexpr int kMaxLimit = 200;

// The words of a folded query: split at ASCII white space and at the wide blanks of the
// product's languages (U+3000, U+00A0).
std::vector<std::string> words(const std::string& folded) {
  // The last element of out is the word being built, starting empty. A blank opens a new word only
  // if that one has text, so runs of blanks and leading blanks make no empty words, and a trailing
  // empty one is popped at the end. "a  b " gives "a" and "b"; a query of blanks gives no words at
  // all.
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < folded.size();) {
    unsigned char c = static_cast<unsigned char>(folded[i]);
    // Gives the byte length of the blank at i, or 0 inside a word. Walking byte by byte is sound
    // in UTF-8: the lead bytes E3 and C2 cannot occur in the middle of another character.
    std::size_t blank = c == ' ' || (c >= '\t' && c <= '\r')        ? 1
                        : folded.compare(i, 3, "\xE3\x80\x80") == 0 ? 3
                        : folded.compare(i, 2, "\xC2\xA0") == 0     ? 2
                                                                    : 0;
    if (blank == 0) {
      out.back().push_back(folded[i++]);
      continue;
    }
    if (!out.back().empty()) out.emplace_back();
    i += blank;
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// The last member of an answer's object while the catalog grows.
std::string_view growing_member(const CatalogView& view) {
  return view.growing ? ",\"growing\":true" : "";
}

std::string item_list(const std::vector<const store::CatalogRow*>& rows, const CatalogView& view) {
  // An estimate that saves reallocations while joining; the string still grows if it falls short.
  // The rows' stored JSON is pasted in as it is, so each must already be a complete JSON value.
  std::size_t size = 40;
  for (const auto* r : rows) size += r->json.size() + 1;
  std::string body;
  body.reserve(size);
  body += "{\"items\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) body += ',';
    body += rows[i]->json;
  }
  body += view.degraded ? "],\"degraded\":true" : "],\"degraded\":false";
  body += growing_member(view);
  body += '}';
  return body;
}

// The page cache's key: every field with its length, so no value can pass for two.
void add_key_part(std::string& key, std::string_view part) {
  // A part "video" becomes "5:video" and an empty one "0:". Without the lengths, the words "ab"
  // "c" and "a" "bc" would share one key.
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

}  // namespace

// Tries three sources in turn: the partial catalog of a running first start, the store, and the
// built-in seed if the store is unavailable. Other exceptions pass through to the caller. The view
// shares ownership of its catalog, so rows taken from it stay valid for as long as the view is
// held.
CatalogView load_catalog(Context& ctx) {
  if (ctx.seeding)
    if (auto partial = ctx.seeding->catalog()) return {partial, false, true};
  try {
    return {ctx.store.catalog(), false};
  } catch (const store::Unavailable& e) {
    // Built once, on the first failure, and shared by later ones. Handing out the same object each
    // time also keeps the page cache useful during an outage, since that cache drops its pages
    // when the catalog pointer changes.
    static const auto fallback = std::make_shared<const store::Catalog>(seed::build());
    std::fprintf(stderr, "catalog: store unavailable, answering from the seed: %s\n", e.what());
    return {fallback, true};
  }
}

// Without a seeding in the context nothing is pending, so callers go straight on to their normal
// answer or 404.
bool file_pending(const Context& ctx, const std::string& name) {
  return ctx.seeding && ctx.seeding->file_pending(name);
}

bool item_pending(const Context& ctx, const std::string& id) {
  return ctx.seeding && ctx.seeding->item_pending(id);
}

// A 503 with Retry-After tells a client to ask again, where a 404 would say the media does not
// exist.
http::Response being_made() {
  auto r = error(503, "not_ready", "this media is still being made, try again shortly");
  r.set("Retry-After", "2");
  return r;
}

// Checks every parameter before loading the catalog, looks for a finished page, and otherwise
// filters, sorts, cuts to the limit and keeps the serialized result. The filters combine: an item
// must pass all of those given.
http::Response catalog(Context& ctx, const http::Request& req) {
  enum class Feed { Trending, Latest, Featured } feed = Feed::Trending;
  if (auto* f = nonempty_param(req, "feed")) {
    if (*f == "latest")
      feed = Feed::Latest;
    else if (*f == "featured")
      feed = Feed::Featured;
    else if (*f != "trending")
      return error(400, "bad_request", "feed must be latest or featured");
  }
  std::string kind;
  if (auto* k = nonempty_param(req, "kind")) {
    kind = lower_ascii(*k);
    if (kind != "video" && kind != "image")
      return error(400, "bad_request", "kind must be video or image");
  }
  int limit = kDefaultLimit;
  if (auto* l = nonempty_param(req, "limit")) {
    // Nine digits are at most 999999999, which fits an int, so std::stoi cannot throw here. Signs
    // and blanks are refused; 0 is accepted and gives an empty list.
    if (l->size() > 9 ||
        !std::all_of(l->begin(), l->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return error(400, "bad_request", "limit must be a number");
    limit = std::min(std::stoi(*l), kMaxLimit);
  }
  std::vector<std::string> q;
  if (auto* text = nonempty_param(req, "q")) {
    if (!text::is_utf8(*text)) return error(400, "bad_request", "q must be UTF-8 text");
    // The query is folded before it is split, because the words are compared byte for byte with
    // each row's search text.
    q = words(unicode::fold_for_search(*text));
  }
  const std::string* category = nonempty_param(req, "category");
  const std::string* color = nonempty_param(req, "color");
  const std::string* motion = nonempty_param(req, "motion");

  // Every input that changes the answer must go into this key, or one request would get another's
  // page. Six fixed fields come first and the words, whose number varies, last. The limit is
  // already capped, so 500 and 200 share a page.
  std::string key;
  add_key_part(key, feed == Feed::Trending ? "t" : feed == Feed::Latest ? "l" : "f");
  add_key_part(key, kind);
  add_key_part(key, std::to_string(limit));
  for (const std::string* filter : {category, color, motion})
    add_key_part(key, filter ? std::string_view(*filter) : std::string_view());
  for (const auto& w : q) add_key_part(key, w);

  CatalogView view = load_catalog(ctx);
  if (auto kept = ctx.catalog_pages->find(view.catalog, key)) return json_page(200, kept);
  // These pointers lead into view.catalog, so view has to live until item_list has copied the
  // JSON.
  std::vector<const store::CatalogRow*> rows;
  for (const auto& r : view.catalog->items) {
    if (!kind.empty() && r.kind != kind) continue;
    // Tags are matched as whole words between spaces, which needs a space before the first tag and
    // after the last in r.tags. "sea" is found in " blue sea " but not in " seaside ".
    if (category && r.tags.find(" " + *category + " ") == std::string::npos) continue;
    if (color && r.color != *color) continue;
    if (motion && r.motion != *motion) continue;
    // A negative rank means the item is not featured; the others are listed from the lowest rank
    // up.
    if (feed == Feed::Featured && r.featured < 0) continue;
    if (!std::all_of(q.begin(), q.end(),
                     [&](const std::string& w) { return r.search.find(w) != std::string::npos; }))
      continue;
    rows.push_back(&r);
  }
  auto by_id = [](const store::CatalogRow* a, const store::CatalogRow* b) { return a->id < b->id; };
  switch (feed) {
    case Feed::Trending:
      std::sort(rows.begin(), rows.end(), [&](auto* a, auto* b) {
        // One like counts as much as four downloads: 100 downloads and 10 likes score 140 and come
        // before 130 downloads and 2 likes at 138. Equal scores fall back to the id, so the order
        // is the same on every request.
        auto sa = a->downloads + 4 * a->likes, sb = b->downloads + 4 * b->likes;
        return sa != sb ? sa > sb : by_id(a, b);
      });
      break;
    case Feed::Latest:
      std::sort(rows.begin(), rows.end(), [&](auto* a, auto* b) {
        return a->published_ms != b->published_ms ? a->published_ms > b->published_ms : by_id(a, b);
      });
      break;
    case Feed::Featured:
      std::sort(rows.begin(), rows.end(),
                [](auto* a, auto* b) { return a->featured < b->featured; });
      break;
  }
  // The cut comes after the sort, so the limit keeps the best of the matches and not the first
  // ones found.
  if (rows.size() > static_cast<std::size_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
  auto body = std::make_shared<const std::string>(item_list(rows, view));
  ctx.catalog_pages->keep(view.catalog, key, body);
  return json_page(200, body);
}

http::Response catalog_item(Context& ctx, const http::Request& req) {
  const std::string* id = nonempty_param(req, "id");
  if (!id) return error(400, "bad_request", "id is required");
  CatalogView view = load_catalog(ctx);
  for (const auto& r : view.catalog->items)
    if (r.id == *id)
      return json_text(200, fmt::format("{{\"item\":{}{}}}", r.json, growing_member(view)));
  // Asked only after the search, so an item already in a growing catalog is answered at once.
  if (item_pending(ctx, *id)) return being_made();
  return error(404, "not_found", "no such item");
}

http::Response collections(Context& ctx, const http::Request&) {
  CatalogView view = load_catalog(ctx);
  json::Value list = json::Value::array();
  for (const auto& c : view.catalog->collections) {
    json::Value entry = *json::parse(c.json, json::Duplicates::LastWins);
    // Counts the collection's items and takes the first, in catalog order, as its cover. A
    // collection without items gets itemCount 0 and no cover member.
    int count = 0;
    for (const auto& r : view.catalog->items) {
      if (r.collection != c.id) continue;
      if (count++ == 0) entry["cover"] = *json::parse(r.json, json::Duplicates::LastWins);
    }
    entry["itemCount"] = count;
    list.push_back(std::move(entry));
  }
  json::Value body{{"collections", std::move(list)}};
  if (view.growing) body["growing"] = true;
  return json_value(200, body);
}

http::Response collection_items(Context& ctx, const http::Request& req) {
  const std::string* id = nonempty_param(req, "id");
  if (!id) return error(400, "bad_request", "id is required");
  CatalogView view = load_catalog(ctx);
  // Tells an unknown collection (404) from a known one that has no items yet, which answers 200
  // with an empty list.
  bool known = std::any_of(view.catalog->collections.begin(), view.catalog->collections.end(),
                           [&](const auto& c) { return c.id == *id; });
  if (!known) return error(404, "not_found", "no such collection");
  std::vector<const store::CatalogRow*> rows;
  for (const auto& r : view.catalog->items)
    if (r.collection == *id) rows.push_back(&r);
  return json_text(200, item_list(rows, view));
}

http::Response sections(Context& ctx, const http::Request& req) {
  std::string target = "app";
  if (auto* t = nonempty_param(req, "target")) target = *t;
  if (target != "app" && target != "explore")
    return error(400, "bad_request", "target must be app or explore");
  CatalogView view = load_catalog(ctx);
  std::string body = "{\"sections\":[";
  bool first = true;
  for (const auto& s : view.catalog->sections) {
    // A section marked "all" appears for both targets; sections keep their catalog order.
    if (s.target != target && s.target != "all") continue;
    if (!first) body += ',';
    first = false;
    body += s.json;
  }
  body += ']';
  body += growing_member(view);
  return json_text(200, body + '}');
}

}  // namespace service::api
