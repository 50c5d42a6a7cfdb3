#pragma once
// The service's answers: one function from a request to a response, over a context that holds the
// store, the mailer, the clock and the settings. No sockets here, so every rule is unit-tested.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/api/catalog_pages.h"
#include "service/crypto/minisign.h"
#include "service/http/message.h"
#include "service/mail/mailer.h"
#include "service/store/store.h"

namespace service::seed {
class Seeding;
}

namespace service::api {

struct Config {
  std::string data_dir;
  std::string media_dir;
  std::string public_origin;             // scheme://host[:port], no trailing "/"
  std::vector<std::string> media_allow;  // host names for remote media
  bool placeholder_duskline = false;
  std::optional<minisign::PublicKey> update_key;
};

// The stock-media hosts remote media may come from unless configured otherwise.
std::vector<std::string> default_media_allow();

// Fetches an allowed remote media URL into a local file (the proxy's upstream side).
class Upstream {
 public:
  virtual ~Upstream() = default;
  // The local file holding the URL's bytes, or nothing with the reason.
  virtual std::optional<std::string> fetch(const std::string& url, std::string& error) = 0;
};

struct Context {
  Config config;
  store::Store& store;
  mail::Mailer& mailer;
  std::string secret;                      // the 32 bytes of secret.key
  std::function<std::int64_t()> now_ms;    // wall clock in ms, injectable
  Upstream* upstream = nullptr;            // none: remote media is never fetched
  const seed::Seeding* seeding = nullptr;  // the seed media still being made, on a first start
  std::unique_ptr<CatalogPages> catalog_pages = std::make_unique<CatalogPages>();
};

http::Response handle(Context& ctx, const http::Request& req);
// Whether answering `req` may wait (store writes, mail, upstream fetches, ffmpeg), so the server
// hands it to its worker pool.
bool blocking(const http::Request& req);

// The checks of remote media: https, no credentials, no port but 443, host on `allow` (or below
// it).
bool allowed_remote(const std::string& url, const std::vector<std::string>& allow);

}  // namespace service::api
