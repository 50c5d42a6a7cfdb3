/*
 * Builds a temporary folder, a store inside it and a context that refers to that store and the
 * mailer, then passes hand-made requests straight to api::handle without a socket. Time stands
 * still until a test adds to `now`, which the context reads through a callback.
 */
#pragma once
// A service context over a fresh SQLite store, an in-memory mailer and a hand-moved clock, and a
// way to call the handlers as the server would.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/json/reader.h"
#include "service/api/api.h"
#include "service/crypto/crypto.h"
#include "service/seed/seed.h"

namespace service::testing {

struct TempDir {
  std::string path;
  TempDir() {
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/corvane-service-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Service {
  // Declared first and so destroyed last, after the store in it has closed.
  TempDir dir;
  // Milliseconds; this is 08:00 UTC, which tests of shown times rely on.
  std::int64_t now = 1'800'000'000'000;
  std::unique_ptr<store::Store> store;
  mail::Recorder mailer;
  std::unique_ptr<api::Context> ctx;

  explicit Service(const std::string& db_url = {}) {
    crypto::init();
    std::string error;
    store = store::open(db_url.empty() ? "sqlite:" + dir.path + "/service.db" : db_url, error);
    if (!store) throw std::runtime_error(error);
    // A database passed in by URL that already holds a catalog keeps it.
    if (store->catalog_empty()) store->load_catalog(seed::build());
    api::Config config;
    config.data_dir = dir.path;
    config.media_dir = dir.path + "/media";
    config.public_origin = "http://127.0.0.1:8787";
    config.media_allow = api::default_media_allow();
    // The callback captures `this` and the context refers to members, so a Service must stay where
    // it was built.
    ctx = std::make_unique<api::Context>(api::Context{config, *store, mailer, std::string(32, 'k'),
                                                      [this] { return now; }, nullptr});
  }

  http::Response call(const std::string& method, const std::string& target,
                      const std::string& body = {}, http::Headers headers = {},
                      const std::string& peer = "192.0.2.1") {
    http::Request req;
    req.method = method;
    req.peer = peer;
    req.body = body;
    req.headers = std::move(headers);
    if (!http::split_target(target, req)) throw std::runtime_error("bad target " + target);
    return api::handle(*ctx, req);
  }

  static json::Value body(const http::Response& r) {
    return *json::parse(r.text(), json::Duplicates::LastWins);
  }
};

}  // namespace service::testing
