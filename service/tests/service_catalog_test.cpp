// Catalog and its kept pages, collections, sections, resolve links, CORS and the error form.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>

#include "service/api/catalog_pages.h"
#include "service/tests/fixture.h"

namespace service {
namespace {

using testing::Service;

// Keeps the order of the reply, so tests can compare ranking as well as content.
std::vector<std::string> ids(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& i : v["items"]) out.push_back(i["id"]);
  return out;
}

TEST(Catalog, FeedsAndFilters) {
  Service s;
  auto trending = Service::body(s.call("GET", "/v1/catalog"));
  ASSERT_EQ(trending["items"].size(), 44u);
  EXPECT_EQ(trending["degraded"], false);
  // The ranking the default feed must follow: a like weighs as much as four downloads, so 100
  // downloads and 10 likes score 140.
  auto score = [](const json::Value& i) {
    return i["downloads"].get<long>() + 4 * i["likes"].get<long>();
  };
  // Compares neighbours from the second item on; equal scores may come in either order.
  for (std::size_t i = 1; i < trending["items"].size(); ++i)
    EXPECT_GE(score(trending["items"][i - 1]), score(trending["items"][i]));

  auto featured = Service::body(s.call("GET", "/v1/catalog?feed=featured"));
  EXPECT_EQ(ids(featured).size(), 8u);
  EXPECT_EQ(ids(featured)[0], "cv:mountain-mist");  // curated order, not popularity

  auto latest = ids(Service::body(s.call("GET", "/v1/catalog?feed=latest&limit=3")));
  EXPECT_EQ(latest.size(), 3u);

  // The filter ignores case, while the items in the reply always spell it "Video".
  for (const char* kind : {"video", "Video", "VIDEO"}) {
    auto v = Service::body(s.call("GET", std::string("/v1/catalog?kind=") + kind));
    EXPECT_EQ(v["items"].size(), 11u) << kind;
    for (const auto& i : v["items"]) EXPECT_EQ(i["kind"], "Video");
  }
  // Two filters narrow the list together: an item must have the colour and carry the category
  // among its tags.
  auto blue_nature = Service::body(s.call("GET", "/v1/catalog?category=nature&color=blue"));
  for (const auto& i : blue_nature["items"]) {
    EXPECT_EQ(i["colorTag"], "blue");
    EXPECT_NE(std::find(i["tags"].begin(), i["tags"].end(), "nature"), i["tags"].end());
  }
  // A very large limit is accepted rather than refused, and zero is a valid request for an empty
  // page.
  EXPECT_EQ(s.call("GET", "/v1/catalog?limit=1000").status, 200);
  EXPECT_EQ(Service::body(s.call("GET", "/v1/catalog?limit=0"))["items"].size(), 0u);

  // Unknown feed, unknown kind, a limit that is no number, a negative limit, and a query whose
  // bytes are not UTF-8.
  struct Bad {
    const char* target;
  } bad[] = {{"/v1/catalog?feed=hot"},
             {"/v1/catalog?kind=gif"},
             {"/v1/catalog?limit=ten"},
             {"/v1/catalog?limit=-1"},
             {"/v1/catalog?q=%FF%FE"}};
  for (const auto& b : bad) {
    auto r = s.call("GET", b.target);
    EXPECT_EQ(r.status, 400) << b.target;
    EXPECT_EQ(Service::body(r)["error"], "bad_request");
  }
}

TEST(Catalog, SearchFoldsAccentsCaseAndLanguages) {
  Service s;
  // Every word must be found in the titles (any language) or tags, accents and case aside.
  EXPECT_EQ(ids(Service::body(s.call("GET", "/v1/catalog?q=BOSQUE%20amanecer"))),
            std::vector<std::string>{"cv:forest-dawn"});
  // French words typed without the accent, with "+" as the blank, find the same item as the
  // Spanish search above.
  EXPECT_EQ(ids(Service::body(s.call("GET", "/v1/catalog?q=foret+aube"))),
            std::vector<std::string>{"cv:forest-dawn"});
  // The three escaped bytes are one character, so a single character is enough to search by.
  EXPECT_EQ(ids(Service::body(s.call("GET", "/v1/catalog?q=%E6%A3%AE"))).size(), 3u);  // 森
  // The first word occurs in the catalog and the second does not, so a search that accepted either
  // word would return items here.
  EXPECT_TRUE(ids(Service::body(s.call("GET", "/v1/catalog?q=forest+nothing-like-this"))).empty());
  // SQL text in a query is only text.
  auto r = s.call("GET", "/v1/catalog?q=%27%20OR%201%3D1%20--");
  EXPECT_EQ(r.status, 200);
  // Decoded, the query reads ' OR 1=1 --, which would match every row if it were pasted into the
  // SQL. As plain search words it finds nothing.
  EXPECT_TRUE(ids(Service::body(r)).empty());
}

TEST(Catalog, ItemsCollectionsSections) {
  Service s;
  EXPECT_EQ(Service::body(s.call("GET", "/v1/catalog/item?id=cv:forest-dawn"))["item"]["id"],
            "cv:forest-dawn");
  EXPECT_EQ(s.call("GET", "/v1/catalog/item?id=cv:nope").status, 404);
  // The quoted SQL is just an id that no item has.
  EXPECT_EQ(s.call("GET", "/v1/catalog/item?id=%27;DROP%20TABLE%20catalog_items;--").status, 404);

  auto cols = Service::body(s.call("GET", "/v1/collections"))["collections"];
  ASSERT_EQ(cols.size(), 3u);
  int total = 0;
  for (const auto& c : cols) {
    EXPECT_EQ(c["titles"].size(), 10u);
    // The cover is an item of the collection itself, not a picture from elsewhere.
    EXPECT_EQ(c["cover"]["collectionId"], c["id"]);
    // rfind with position 0 returns 0 exactly when the id starts with "dsk-", so such collections
    // must not be listed.
    EXPECT_NE(c["id"].get<std::string>().rfind("dsk-", 0), 0u);
    total += c["itemCount"].get<int>();
    auto items =
        Service::body(s.call("GET", "/v1/collections/items?id=" + c["id"].get<std::string>()));
    // The count announced in the list must match the items actually served for the collection.
    EXPECT_EQ(items["items"].size(), c["itemCount"].get<std::size_t>());
  }
  // The same number as the unfiltered feed in FeedsAndFilters.
  EXPECT_EQ(total, 44);
  // A collection with the prefix kept out of the list cannot be reached by its id either.
  EXPECT_EQ(s.call("GET", "/v1/collections/items?id=dsk-anime").status, 404);

  // Without a target the sections for "app" are served, plus those meant for every target.
  auto app = Service::body(s.call("GET", "/v1/sections"))["sections"];
  std::vector<std::string> layouts;
  for (const auto& sec : app) layouts.push_back(sec["layout"]);
  EXPECT_EQ(layouts, (std::vector<std::string>{"hero", "featured", "row"}));  // app, app, all
  auto explore = Service::body(s.call("GET", "/v1/sections?target=explore"))["sections"];
  EXPECT_EQ(explore.size(), 2u);
  EXPECT_FALSE(explore[0]["items"].empty());
  EXPECT_EQ(s.call("GET", "/v1/sections?target=web").status, 400);
}

TEST(CatalogPages, FollowTheCatalogAndStayBounded) {
  // Both catalogs are empty and so equal in content; the pages must tell them apart by the object,
  // not by what is in it.
  auto first = std::make_shared<const store::Catalog>();
  auto second = std::make_shared<const store::Catalog>();
  auto page = [](std::size_t n) { return std::make_shared<const std::string>(n, 'x'); };
  // The bound is in bytes and counts the key with the page, as the sums below show.
  api::CatalogPages pages(1000);
  pages.keep(first, "a", page(100));
  ASSERT_NE(pages.find(first, "a"), nullptr);
  EXPECT_EQ(pages.find(first, "b"), nullptr);
  // Another catalog drops every page of the first, and they do not come back with it.
  EXPECT_EQ(pages.find(second, "a"), nullptr);
  EXPECT_EQ(pages.bytes(), 0u);
  EXPECT_EQ(pages.find(first, "a"), nullptr);

  // A one-character key and 99 bytes of text make 100, so nine pages take 900 of the 1000.
  for (int i = 0; i < 9; ++i) pages.keep(first, std::to_string(i), page(99));  // 100 bytes each
  pages.find(first, "0");  // used: the least recently used is now "1"
  // This page fills the bound exactly, at 1000 bytes, and nothing has to go.
  pages.keep(first, "9", page(99));
  // Two characters of key and 98 of text are again 100 bytes. That would make 1100, so the page
  // unused for longest, "1", is dropped, while "0" survives because it was just looked up.
  pages.keep(first, "10", page(98));
  EXPECT_LE(pages.bytes(), 1000u);
  EXPECT_NE(pages.find(first, "0"), nullptr);
  EXPECT_EQ(pages.find(first, "1"), nullptr);
  // An eighth of 1000 is 125 bytes, and this page alone is 200.
  pages.keep(first, "big", page(200));  // over an eighth of the bound: answered, not kept
  EXPECT_EQ(pages.find(first, "big"), nullptr);
}

TEST(CatalogPages, AnswersFollowAChangedCatalog) {
  Service s;
  auto first = s.call("GET", "/v1/catalog?limit=45&q=Forest");
  // The parameters come in another order and the word in another case, but the answer must be the
  // same text.
  EXPECT_EQ(s.call("GET", "/v1/catalog?q=forest&limit=45").text(), first.text());
  EXPECT_EQ(s.ctx->catalog_pages->pages(), 1u);  // one query, however it was spelled
  // A value cannot pass for two fields.
  EXPECT_FALSE(Service::body(s.call("GET", "/v1/catalog?category=nature"))["items"].empty());
  // "nature" is a category and not a colour, so the key of a kept page must include the field's
  // name; otherwise this could be answered with the page just made.
  EXPECT_TRUE(Service::body(s.call("GET", "/v1/catalog?color=nature"))["items"].empty());

  // Another program adds an item to the database; the store sees it within a second.
  sqlite3* db = nullptr;
  // A second connection to the same file plays the other program.
  ASSERT_EQ(sqlite3_open((s.dir.path + "/service.db").c_str(), &db), SQLITE_OK);
  // Copies an existing row under a new id, changed in the stored JSON too since that is what is
  // served. A billion downloads put the copy at the top of the default order.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO catalog_items SELECT 'cv:forest-new', 999, kind, color, "
                         "motion, search, tags, 1000000000, likes, published_ms, -1, collection, "
                         "replace(json, '\"cv:forest-dawn\"', '\"cv:forest-new\"') "
                         "FROM catalog_items WHERE id = 'cv:forest-dawn'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // Real time, not the fixture's clock: the store checks the database for changes at most once a
  // second. Ten seconds leave room for a slow machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  json::Value items;
  do {
    // Asks for the same page that was kept above, so the new item can appear only once the old
    // page has been dropped.
    items = Service::body(s.call("GET", "/v1/catalog?limit=45&q=forest"))["items"];
  } while (items[0]["id"] != "cv:forest-new" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(items[0]["id"], "cv:forest-new");
}

TEST(Resolve, LinksTheEngineMayDownload) {
  Service s;
  std::filesystem::create_directories(s.ctx->config.media_dir);
  // A link to the service's own media needs the file to exist. The stream is a temporary, so the
  // file is written and closed by the end of this statement.
  std::ofstream(s.ctx->config.media_dir + "/forest-night-1080.mp4") << "x";
  // Returns the link, or the status as text when there is none, so each case compares one string.
  auto url = [&](const std::string& target) {
    auto r = s.call("GET", target);
    return r.status == 200 ? Service::body(r)["url"].get<std::string>() : std::to_string(r.status);
  };
  const std::string own = "http://127.0.0.1:8787/v1/assets/custom/forest-night-1080.mp4";
  // An item id, a path on the service and the full address of the same file must all lead to one
  // absolute link.
  EXPECT_EQ(url("/v1/media/dl?loop=cv:forest-night"), own);
  EXPECT_EQ(url("/v1/media/dl?src=/v1/assets/custom/forest-night-1080.mp4"), own);
  EXPECT_EQ(url("/v1/media/dl?src=" + own), own);
  // A host on the default allow list is passed through unchanged.
  EXPECT_EQ(url("/v1/media/dl?src=https://cdn.pixabay.com/v/a.mp4"),
            "https://cdn.pixabay.com/v/a.mp4");
  // A source that is missing, outside the media folder or on a host not allowed gets the same 404.
  // Giving neither parameter, or both, is a malformed request and gets 400.
  struct Case {
    const char* target;
    const char* status;
  } cases[] = {
      {"/v1/media/dl?loop=cv:nope", "404"},
      {"/v1/media/dl?src=/v1/assets/custom/missing.mp4", "404"},
      {"/v1/media/dl?src=/v1/assets/custom/../secret.key", "404"},
      {"/v1/media/dl?src=http://127.0.0.1:5432/x", "404"},
      {"/v1/media/dl?src=https://evil.example/x.mp4", "404"},
      {"/v1/media/dl?src=file:///etc/passwd", "404"},
      {"/v1/media/dl", "400"},
      {"/v1/media/dl?src=/a&loop=b", "400"},
  };
  for (const auto& c : cases) EXPECT_EQ(url(c.target), c.status) << c.target;
}

TEST(Media, ProxyRefusesWhatIsNotOurs) {
  Service s;
  // A local port, a link-local address, a file path and outside hosts must all be refused before
  // anything is fetched.
  for (const char* src :
       {"http://127.0.0.1:5432/", "http://169.254.169.254/latest/meta-data", "file:///etc/passwd",
        "https://intranet.example/x.mp4", "https://pixabay.com/x.mp4"}) {
    // No upstream in this context: even an allowed host is refused rather than fetched.
    auto r = s.call("GET", std::string("/v1/media?src=") + src);
    EXPECT_EQ(r.status, 403) << src;
    EXPECT_EQ(Service::body(r)["error"], "media_not_allowed");
  }
  // The service's own path passes the source check, so a missing file is 404 and not 403.
  EXPECT_EQ(s.call("GET", "/v1/media?src=/v1/assets/custom/missing.mp4").status, 404);
  // The kind is checked apart from the id: this item exists, but "png" is not a preview kind.
  // Below, the kind is right and the item is unknown.
  EXPECT_EQ(s.call("GET", "/v1/media/preview?id=cv:forest-dawn&kind=png").status, 400);
  EXPECT_EQ(s.call("GET", "/v1/media/preview?id=cv:nope&kind=jpg").status, 404);
  // The user's local cache is none of the service's business.
  EXPECT_EQ(s.call("GET", "/v1/media/cache").status, 404);
  EXPECT_EQ(s.call("POST", "/v1/media/cache/clear", R"({"keep":["/home/u/a.mp4"]})").status, 404);
}

TEST(Router, CorsMethodsAndErrors) {
  Service s;
  // A preflight is answered on any path, even one without a route.
  auto pre = s.call("OPTIONS", "/v1/anything/at/all");
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(*pre.header("Access-Control-Allow-Headers"),
            "Content-Type, Authorization, X-Corvane-Locale");
  EXPECT_EQ(*pre.header("Access-Control-Allow-Methods"), "GET, POST, PUT, OPTIONS");
  EXPECT_EQ(*pre.header("Access-Control-Max-Age"), "600");
  // A success, an unknown path and a refused method all need the origin header, or a web page
  // could not read the error.
  for (auto r :
       {s.call("GET", "/healthz"), s.call("GET", "/nope"), s.call("DELETE", "/v1/favorites")}) {
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "*");
  }
  auto m = s.call("DELETE", "/v1/favorites");
  EXPECT_EQ(m.status, 405);
  // HEAD is listed with GET, and OPTIONS because preflights are answered everywhere.
  EXPECT_EQ(*m.header("Allow"), "GET, HEAD, PUT, OPTIONS");
  EXPECT_EQ(Service::body(s.call("GET", "/nope"))["error"], "not_found");
  auto h = s.call("HEAD", "/healthz");
  EXPECT_TRUE(h.head_only);
  EXPECT_EQ(Service::body(s.call("GET", "/healthz"))["store"], "sqlite");
}

TEST(Crash, SixFieldsOnly) {
  Service s;
  // A complete, valid report. Each variant below copies it and breaks one thing, so a refusal can
  // have just one cause.
  json::Value ok = {{"process", "kestarad"},  {"app_version", "0.2.0"},
                    {"os", "Linux"},          {"captured_at", "2026-05-01"},
                    {"exception", "SIGSEGV"}, {"stack", {"0 a", "1 b"}}};
  EXPECT_EQ(s.call("POST", "/v1/crash", ok.dump()).status, 204);
  EXPECT_EQ(s.store->crash_count(), 1);
  auto extra = ok;
  // A field beyond the six is refused, not dropped, so an address cannot slip into a report.
  extra["email"] = "a@b.c";
  auto bad_stack = ok;
  // Stack entries must be strings.
  bad_stack["stack"] = {1, 2};
  auto long_stack = ok;
  long_stack["stack"] = json::Value::array();
  // 513 short frames stay far below the size limit, so it is the number of frames that is refused.
  for (int i = 0; i < 513; ++i) long_stack["stack"].push_back("f");
  auto missing = ok;
  missing.erase("os");
  for (const auto& b : {extra.dump(), bad_stack.dump(), long_stack.dump(), missing.dump(),
                        std::string("[]"), std::string("{")})
    EXPECT_EQ(s.call("POST", "/v1/crash", b).status, 400) << b;
  // One byte over 64 KiB. The body is not JSON either, but its size decides the answer: 413, not
  // 400.
  EXPECT_EQ(s.call("POST", "/v1/crash", std::string(64 * 1024 + 1, ' ')).status, 413);
  // With the good report at the top these make ten accepted in the hour; the next one is refused.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s.call("POST", "/v1/crash", ok.dump()).status, 204);
  auto limited = s.call("POST", "/v1/crash", ok.dump());
  EXPECT_EQ(limited.status, 429);
  // The clock has not moved since the first report, so the full hour remains.
  EXPECT_EQ(*limited.header("Retry-After"), "3600");
  EXPECT_EQ(s.call("POST", "/v1/crash", ok.dump(), {}, "192.0.2.99").status,
            204);  // another client
  // A whole window later the first client may report again.
  s.now += 3600 * 1000;
  EXPECT_EQ(s.call("POST", "/v1/crash", ok.dump()).status, 204);
  // Kept 90 days.
  s.now += 91LL * 24 * 3600 * 1000;
  // Adding a report is also what removes old ones. The twelve kept so far are at least 91 days old
  // by now, so this one is left alone.
  EXPECT_EQ(s.call("POST", "/v1/crash", ok.dump(), {}, "192.0.2.7").status, 204);
  EXPECT_EQ(s.store->crash_count(), 1);
}

}  // namespace
}  // namespace service
