#pragma once
// Everything the service keeps: catalog, sign-in codes, tokens, favorites, rate counters and crash
// reports. Handlers see only this interface; SQL stays in the store. Times are integer ms.
//
// Calls are safe from several threads. A failure to reach the database throws `Unavailable`.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace service::store {

struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One catalog item with the fields its queries filter and sort on, and its ready JSON.
struct CatalogRow {
  std::string id;
  int position = 0;    // seed order
  std::string kind;    // "video" or "image"
  std::string color;   // colour tag
  std::string motion;  // motion tag
  std::string search;  // folded titles and tags, blank-separated
  std::string tags;    // blank-separated, with leading and trailing blank
  std::int64_t downloads = 0, likes = 0, published_ms = 0;
  int featured = -1;       // curated position, -1 when not featured
  std::string collection;  // collection id or empty
  std::string json;        // the served item
};

struct CollectionRow {
  std::string id;
  std::string json;  // {id, titles} without cover and count
};

struct SectionRow {
  std::string id;
  std::string target;
  std::string json;  // the whole section, items included
};

struct Catalog {
  std::vector<CatalogRow> items;
  std::vector<CollectionRow> collections;
  std::vector<SectionRow> sections;
};

// A rate counter's state after a hit: hits in the current window and when that window ends.
struct RateHit {
  std::int64_t count = 0;
  std::int64_t window_end_ms = 0;
};

enum class CodeCheck { Accepted, Wrong, Invalid };

struct CodeRecord {
  std::string hash;
  int attempts = 0;
  bool used = false;
  std::int64_t expires_ms = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual std::string kind() const = 0;  // "sqlite" or "postgres"

  virtual bool catalog_empty() = 0;
  virtual void load_catalog(const Catalog& seed) = 0;
  // The catalog rarely changes and is read on every browse: it is kept in memory and checked
  // against the database at most once a second, so an unreachable database still shows.
  virtual std::shared_ptr<const Catalog> catalog() = 0;

  // Counts one hit of `key`; a window starts at the first hit after the last one ended.
  virtual RateHit hit(const std::string& key, std::int64_t window_ms, std::int64_t now_ms) = 0;

  // A new code replaces the one stored for the address.
  virtual void put_code(const std::string& email, const std::string& hash,
                        std::int64_t expires_ms) = 0;
  virtual std::optional<CodeRecord> code(const std::string& email) = 0;
  // Uses the code when `hash` is still the stored, live, unlocked one.
  virtual bool use_code(const std::string& email, const std::string& hash, int max_tries,
                        std::int64_t now_ms) = 0;
  // Counts a wrong try against the stored code `hash`; false when it is no longer live.
  virtual bool count_wrong_try(const std::string& email, const std::string& hash, int max_tries,
                               std::int64_t now_ms) = 0;

  virtual void put_link_code(const std::string& hash, const std::string& email,
                             std::int64_t expires_ms) = 0;
  virtual std::optional<std::string> take_link_code(const std::string& hash,
                                                    std::int64_t now_ms) = 0;

  virtual void put_token(const std::string& hash, const std::string& email,
                         const std::string& device, std::int64_t expires_ms) = 0;
  virtual std::optional<std::string> token_email(const std::string& hash, std::int64_t now_ms) = 0;
  virtual void revoke_token(const std::string& hash) = 0;

  virtual std::vector<std::string> favorites(const std::string& email) = 0;
  virtual void set_favorite(const std::string& email, const std::string& id, bool deleted,
                            std::int64_t now_ms) = 0;

  // Keeps the report and forgets those received before `keep_after_ms`.
  virtual void add_crash(const std::string& report_json, std::int64_t now_ms,
                         std::int64_t keep_after_ms) = 0;
  virtual std::int64_t crash_count() = 0;
};

// Opens "sqlite:PATH" or "postgres:CONNINFO", creating or migrating the schema. Refuses a schema
// newer than this program knows.
std::unique_ptr<Store> open(const std::string& url, std::string& error);

// Uses the code when it is right: the constant-time compare runs here, the single-use and
// attempt rules run in the store, so they hold across threads and instances.
CodeCheck check_code(Store& store, const std::string& email, const std::string& hash, int max_tries,
                     std::int64_t now_ms);

}  // namespace service::store
