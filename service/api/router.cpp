// The path table: which handler answers which path and methods, CORS on every answer, and the
// error form for unknown paths and methods.

#include <fmt/format.h>

#include "service/api/reply.h"
#include "service/api/routes.h"

namespace service::api {

namespace {

using Handler = http::Response (*)(Context&, const http::Request&);

struct Route {
  const char* path;
  bool prefix;         // the path is a folder whose files the handler serves
  const char* method;  // GET routes answer HEAD too
  bool blocking;       // may wait on the store's writes, the mailer, an upstream or ffmpeg
  Handler handler;
};

http::Response not_served(Context&, const http::Request&) {
  return error(404, "not_found", "not found");
}

// Order matters only between a folder and the paths below it.
const Route kRoutes[] = {
    {"/healthz", false, "GET", false, healthz},
    // The catalog answers from the store's memory copy.
    {"/v1/catalog", false, "GET", false, catalog},
    {"/v1/catalog/item", false, "GET", false, catalog_item},
    {"/v1/collections", false, "GET", false, collections},
    {"/v1/collections/items", false, "GET", false, collection_items},
    {"/v1/sections", false, "GET", false, sections},
    {"/v1/assets/custom/", true, "GET", false, asset},
    {"/v1/media", false, "GET", true, media},
    {"/v1/media/dl", false, "GET", false, media_dl},
    {"/v1/media/preview", false, "GET", false, media_preview},
    // The local media cache is the user's own machine's business: nothing is read or kept here.
    {"/v1/media/cache", false, "GET", false, not_served},
    {"/v1/media/cache/clear", false, "POST", false, not_served},
    {"/v1/account/request-code", false, "POST", true, request_code},
    {"/v1/account/verify", false, "POST", true, verify},
    {"/v1/account/link-code", false, "POST", true, link_code},
    {"/v1/account/link", false, "POST", true, link},
    {"/v1/account/me", false, "GET", true, me},
    {"/v1/account/logout", false, "POST", true, logout},
    {"/v1/favorites", false, "GET", true, favorites},
    {"/v1/favorites", false, "PUT", true, put_favorite},
    // A browser's way to a link code: sign in by e-mail code, then enter the code in the app.
    {"/link", false, "GET", false, link_page},
    {"/link", false, "POST", true, link_form},
    {"/v1/crash", false, "POST", true, crash},
    {"/v1/updates/latest.json", false, "GET", true, update_manifest},
    {"/v1/updates/files/", true, "GET", false, update_file},
    {"/dl/duskline/", true, "GET", true, duskline},
};

bool matches(const Route& r, const std::string& path) {
  return r.prefix ? path.rfind(r.path, 0) == 0 && path.size() > std::strlen(r.path)
                  : path == r.path;
}

void add_cors(http::Response& r) { r.set("Access-Control-Allow-Origin", "*"); }

const Route* find_route(const std::string& path, const std::string& method) {
  for (const auto& route : kRoutes)
    if (matches(route, path) && method == route.method) return &route;
  return nullptr;
}

}  // namespace

bool blocking(const http::Request& req) {
  const Route* r = find_route(req.path, req.method == "HEAD" ? "GET" : req.method);
  return r && r->blocking;
}

http::Response handle(Context& ctx, const http::Request& req) {
  http::Response r;
  if (req.method == "OPTIONS") {
    r.status = 204;
    r.set("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
    r.set("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Corvane-Locale");
    r.set("Access-Control-Max-Age", "600");
    add_cors(r);
    return r;
  }
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::string allow;
  const Route* found = nullptr;
  for (const auto& route : kRoutes) {
    if (!matches(route, req.path)) continue;
    if (method == route.method) found = &route;
    allow += allow.empty() ? "" : ", ";
    allow += route.method;
    if (std::string_view(route.method) == "GET") allow += ", HEAD";
  }
  if (found) {
    try {
      r = found->handler(ctx, req);
    } catch (const store::Unavailable& e) {
      std::fprintf(stderr, "store unavailable: %s\n", e.what());
      r = error(500, "server_error", "the service cannot answer now");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "handler failed: %s\n", e.what());
      r = error(500, "server_error", "the service cannot answer now");
    }
    if (req.method == "HEAD") r.head_only = true;
  } else if (!allow.empty()) {
    r = error(405, "method_not_allowed", "this method is not allowed here");
    r.set("Allow", allow + ", OPTIONS");
  } else {
    r = error(404, "not_found", "not found");
  }
  add_cors(r);
  return r;
}

}  // namespace service::api
