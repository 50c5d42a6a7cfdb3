#pragma once
// The handlers behind the router, one group per file. Internal to api/.

#include "service/api/api.h"

namespace service::api {

http::Response healthz(Context& ctx, const http::Request& req);

http::Response catalog(Context& ctx, const http::Request& req);
http::Response catalog_item(Context& ctx, const http::Request& req);
http::Response collections(Context& ctx, const http::Request& req);
http::Response collection_items(Context& ctx, const http::Request& req);
http::Response sections(Context& ctx, const http::Request& req);

http::Response asset(Context& ctx, const http::Request& req);
http::Response media(Context& ctx, const http::Request& req);
http::Response media_dl(Context& ctx, const http::Request& req);
http::Response media_preview(Context& ctx, const http::Request& req);
http::Response duskline(Context& ctx, const http::Request& req);

http::Response request_code(Context& ctx, const http::Request& req);
http::Response verify(Context& ctx, const http::Request& req);
http::Response link_code(Context& ctx, const http::Request& req);
http::Response link(Context& ctx, const http::Request& req);
http::Response me(Context& ctx, const http::Request& req);
http::Response logout(Context& ctx, const http::Request& req);
http::Response favorites(Context& ctx, const http::Request& req);
http::Response put_favorite(Context& ctx, const http::Request& req);

http::Response link_page(Context& ctx, const http::Request& req);
http::Response link_form(Context& ctx, const http::Request& req);

http::Response crash(Context& ctx, const http::Request& req);
http::Response update_manifest(Context& ctx, const http::Request& req);
http::Response update_file(Context& ctx, const http::Request& req);

// The catalog rows, from the store or, when it cannot be reached, from the compiled-in seed.
// While a first start still makes the seed's files the catalog is `growing`: it holds the items
// made so far, and every catalog answer says so with "growing": true.
struct CatalogView {
  std::shared_ptr<const store::Catalog> catalog;
  bool degraded = false;
  bool growing = false;
};
CatalogView load_catalog(Context& ctx);

// Whether a seed file, or a seed item's files, are still being made on a first start.
bool file_pending(const Context& ctx, const std::string& name);
bool item_pending(const Context& ctx, const std::string& id);
// The answer meanwhile: 503 with a time to try again, which the engine's downloads retry (a 404
// would be final).
http::Response being_made();

}  // namespace service::api
