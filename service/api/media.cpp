// Media bytes, the resolve step, previews and the built-in collection's download area.

#include "service/seed/media.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "service/api/reply.h"
#include "service/api/routes.h"

namespace service::api {

namespace {

constexpr std::string_view kAssets = "/v1/assets/custom/";

// The own media file a path names ("/v1/assets/custom/<name>"), or nothing.
std::optional<std::string> own_media(const std::string& path) {
  // Searching backwards from position 0 is a prefix test. "/v1/assets/custom/a.mp4" gives "a.mp4".
  // The name is later joined to the media directory, so it must pass valid_file_name first;
  // callers should take names from here and not cut the path themselves.
  if (path.rfind(kAssets, 0) != 0) return std::nullopt;
  std::string name = path.substr(kAssets.size());
  if (!valid_file_name(name)) return std::nullopt;
  return name;
}

// One of our own media files; a seed file is served only once it is made.
http::Response serve_own(const Context& ctx, const http::Request& req, const std::string& name) {
  if (file_pending(ctx, name)) return being_made();
  return serve_file(req, paths::join(ctx.config.media_dir, name));
}

std::string absolute(const Context& ctx, const std::string& path_or_url) {
  // The origin has no trailing slash and the path begins with one, so the two join with exactly
  // one. Anything else is returned unchanged as a full URL.
  return path_or_url.rfind("/", 0) == 0 ? ctx.config.public_origin + path_or_url : path_or_url;
}

}  // namespace

std::vector<std::string> default_media_allow() {
  return {"pixabay.com", "images.pexels.com", "videos.pexels.com", "player.vimeo.com",
          "images.unsplash.com"};
}

// Reads the URL strictly and refuses what it does not expect. Entries of allow must be lower-case
// and without a trailing dot, because only the URL's host is brought into that form before
// comparing.
bool allowed_remote(const std::string& url, const std::vector<std::string>& allow) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || url.size() > 4096) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  // Refuses blanks, control characters, non-ASCII bytes and backslashes. Some URL parsers take a
  // backslash for a slash, so they could see another host than the one checked here.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F || c == '\\') return false;
  std::string rest = url.substr(kScheme.size());
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  // In "pixabay.com@host" the real host is what follows the sign, and the allowed name is a mere
  // user name.
  if (authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  // Only the exact port text 443 passes. An empty port is refused, and so is a bracketed IPv6
  // address, whose first colon is not followed by just 443.
  if (auto colon = authority.find(':'); colon != std::string::npos) {
    if (authority.substr(colon + 1) != "443") return false;
    host = authority.substr(0, colon);
  }
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A final dot marks a fully qualified name of the same host, so it is dropped before comparing.
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (const auto& a : allow) {
    if (host == a) return true;
    // A subdomain must end in the entry with a dot right before it. For "pixabay.com" (11
    // characters), "cdn.pixabay.com" (15) has the dot at index 3 and passes; "notpixabay.com" (14)
    // has a "t" at index 2 and fails.
    if (host.size() > a.size() && host.compare(host.size() - a.size(), a.size(), a) == 0 &&
        host[host.size() - a.size() - 1] == '.')
      return true;
  }
  return false;
}

http::Response asset(Context& ctx, const http::Request& req) {
  auto name = own_media(req.path);
  if (!name) return error(404, "not_found", "no such file");
  return serve_own(ctx, req, *name);
}

// Our own files are tried first and need neither the allow list nor an upstream. A remote source
// must pass the list before fetch is called, and a failed fetch answers 403 with the upstream's
// reason if it gave one.
http::Response media(Context& ctx, const http::Request& req) {
  const std::string* src = nonempty_param(req, "src");
  if (!src) return error(400, "bad_request", "src is required");
  if (auto name = own_media(*src)) return serve_own(ctx, req, *name);
  // Only https media on the allowed hosts is fetched; the upstream side refuses addresses inside
  // private networks, so this never becomes a way into them.
  if (!allowed_remote(*src, ctx.config.media_allow) || !ctx.upstream)
    return error(403, "media_not_allowed", "this media source is not allowed");
  std::string why;
  auto file = ctx.upstream->fetch(*src, why);
  if (!file)
    return error(403, "media_not_allowed", why.empty() ? "this media source is not allowed" : why);
  auto r = serve_file(req, *file);
  // The cached file's name says nothing of its kind; the URL's does.
  if (r.status != 404)
    r.set("Content-Type", content_type_for(src->substr(0, src->find_first_of("?#"))));
  return r;
}

// Resolves a source or an item id to a URL the client can download from; it sends no media bytes
// and fetches nothing. Giving both parameters, or neither, is an error.
http::Response media_dl(Context& ctx, const http::Request& req) {
  const std::string* src = nonempty_param(req, "src");
  const std::string* loop = nonempty_param(req, "loop");
  if ((src == nullptr) == (loop == nullptr))
    return error(400, "bad_request", "give exactly one of src and loop");
  auto answer = [](const std::string& url) { return json_value(200, json::Value{{"url", url}}); };
  if (loop) {
    CatalogView view = load_catalog(ctx);
    for (const auto& r : view.catalog->items) {
      if (r.id != *loop) continue;
      auto item = json::parse(r.json, json::Duplicates::LastWins);
      std::string url = item ? item->value("mediaUrl", "") : "";
      // An item without a readable mediaUrl leaves the loop and is treated like one that was not
      // found.
      if (url.empty()) break;
      return answer(absolute(ctx, url));
    }
    if (item_pending(ctx, *loop)) return being_made();
    return error(404, "not_found", "no such item");
  }
  std::string path = *src;
  // Our own absolute links come back as paths.
  if (path.rfind(ctx.config.public_origin + "/", 0) == 0)
    path = path.substr(ctx.config.public_origin.size());
  // The file is looked for before its link is given out, so a missing one is reported here. A file
  // still being made answers 503 instead of 404.
  if (auto name = own_media(path)) {
    if (file_pending(ctx, *name)) return being_made();
    if (std::filesystem::is_regular_file(paths::join(ctx.config.media_dir, *name)))
      return answer(absolute(ctx, path));
    return error(404, "not_found", "no such file");
  }
  if (allowed_remote(*src, ctx.config.media_allow)) return answer(*src);
  return error(404, "not_found", "this media source is not served");
}

http::Response media_preview(Context& ctx, const http::Request& req) {
  const std::string* id = nonempty_param(req, "id");
  const std::string* kind = nonempty_param(req, "kind");
  if (!id || !kind || *kind != "jpg")
    return error(400, "bad_request", "id and kind=jpg are required");
  CatalogView view = load_catalog(ctx);
  for (const auto& r : view.catalog->items) {
    if (r.id != *id) continue;
    auto item = json::parse(r.json, json::Duplicates::LastWins);
    // The preview must be one of our own files. An unreadable item, a missing previewJpg or a
    // remote address gives no name and ends below in 503 or 404.
    auto name = own_media(item ? item->value("previewJpg", "") : "");
    if (!name) break;
    return serve_own(ctx, req, *name);
  }
  if (item_pending(ctx, *id)) return being_made();
  return error(404, "not_found", "no such item");
}

http::Response duskline(Context& ctx, const http::Request& req) {
  constexpr std::string_view kPrefix = "/dl/duskline/";
  // Relies on being called only for paths under this prefix, as both the decoded and the raw path
  // are cut by its length. Since the two names must be equal, "a%2Emp4" is refused although it
  // decodes to "a.mp4".
  std::string name = req.path.substr(kPrefix.size());
  // The name rule again, on the decoded name and on the name as sent (no escapes at all).
  if (!valid_file_name(name) || req.raw_path.substr(kPrefix.size()) != name)
    return error(404, "not_found", "no such file");
  std::string path = paths::join(paths::join(ctx.config.data_dir, "duskline"), name);
  // A real file wins over a placeholder. With placeholders off, a missing file goes to serve_file
  // as well.
  if (std::filesystem::is_regular_file(path) || !ctx.config.placeholder_duskline)
    return serve_file(req, path);
  auto ext = paths::extension(name);
  if (!ext || (*ext != "mp4" && *ext != "webp" && *ext != "jpg" && *ext != "png"))
    return error(404, "not_found", "no such file");
  std::string dir = paths::join(ctx.config.data_dir, "duskline-placeholders");
  // One placeholder per kind serves every name: a page of built-in items asks for hundreds.
  std::string placeholder = paths::join(dir, "placeholder." + std::string(*ext));
  {
    // One maker at a time: the temporary names of one process would collide.
    static std::mutex making;
    // The lock covers both the test and the making, so requests that waited find the finished file
    // and do not make it again. Serving happens after it is released.
    std::lock_guard lock(making);
    if (!std::filesystem::is_regular_file(placeholder)) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      std::string why;
      seed::MediaSpec spec{1280, 720, *ext == "mp4" ? 2.0 : 0.0, "testsrc2", "#3f8ae0"};
      // The reason goes to the log and the client sees a plain 404. Nothing remembers the failure,
      // so the next request that finds no placeholder tries again.
      if (!seed::make_file(placeholder, spec, why)) {
        std::fprintf(stderr, "duskline placeholder .%s: %s\n", std::string(*ext).c_str(),
                     why.c_str());
        return error(404, "not_found", "no such file");
      }
    }
  }
  return serve_file(req, placeholder);
}

}  // namespace service::api
