// The store over SQL. Statements are shared by both back ends ($n parameters, RETURNING, upserts);
// only the schema migrations differ.

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "service/crypto/crypto.h"
#include "service/store/db.h"
#include "service/store/migrations.h"
#include "service/store/store.h"

namespace service::store {

namespace {

using I = std::int64_t;

// SQL NULL reads as 0. Text that does not start with a number makes std::stoll throw a standard
// exception, not Unavailable.
std::int64_t num(const std::optional<std::string>& v) { return v ? std::stoll(*v) : 0; }
std::string str(const std::optional<std::string>& v) { return v ? *v : std::string(); }

class SqlStore : public Store {
 public:
  SqlStore(std::string kind, std::function<std::unique_ptr<Db>()> connect)
      : kind_(std::move(kind)), connect_(std::move(connect)) {}

  std::string kind() const override { return kind_; }

  // Brings the schema up to date in one transaction, with the version row written beside the steps
  // it stands for. With version 3 stored and 5 steps known, list[3] and list[4] run and the
  // version becomes 5. A fresh database has no version row, so it starts at 0 and gets an INSERT
  // instead of an UPDATE. A stored version above the list size is refused before any step runs.
  void migrate() {
    Lease db(*this);
    db->script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    db->begin_write();
    try {
      auto rows = db->query("SELECT version FROM schema_version");
      std::int64_t current = rows.empty() ? 0 : num(rows[0][0]);
      const auto& list = migrations(kind_);
      if (current > static_cast<std::int64_t>(list.size()))
        throw Unavailable(fmt::format("database schema version {} is newer than this program's {}",
                                      current, list.size()));
      for (std::size_t i = static_cast<std::size_t>(current); i < list.size(); ++i)
        db->script(list[i]);
      if (rows.empty())
        db->query("INSERT INTO schema_version (version) VALUES ($1)", {I(list.size())});
      else
        db->query("UPDATE schema_version SET version = $1", {I(list.size())});
      db->script("COMMIT");
    } catch (...) {
      // The connection goes back to the idle list when the lease ends, so an open transaction must
      // not stay on it.
      rollback(*db);
      throw;
    }
  }

  bool catalog_empty() override {
    Lease db(*this);
    return db->query("SELECT 1 FROM catalog_items LIMIT 1").empty();
  }

  // The emptiness test and the inserts share one write transaction, so a failure part way leaves
  // no partial catalog that would later pass for a loaded one. Items bring their own position,
  // while collections and sections are numbered from 0 in the order given.
  void load_catalog(const Catalog& seed) override {
    Lease db(*this);
    db->begin_write();
    try {
      // Loaded once: another instance may have won the race to seed.
      if (!db->query("SELECT 1 FROM catalog_items LIMIT 1").empty()) {
        db->script("COMMIT");
        return;
      }
      for (const auto& r : seed.items)
        db->query(
            "INSERT INTO catalog_items (id, position, kind, color, motion, search, tags, "
            "downloads, likes, "
            "published_ms, featured, collection, json) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
            "$10, $11, $12, $13)",
            {r.id, I(r.position), r.kind, r.color, r.motion, r.search, r.tags, r.downloads, r.likes,
             r.published_ms, I(r.featured), r.collection, r.json});
      I pos = 0;
      for (const auto& c : seed.collections)
        db->query("INSERT INTO catalog_collections (id, position, json) VALUES ($1, $2, $3)",
                  {c.id, pos++, c.json});
      pos = 0;
      for (const auto& s : seed.sections)
        db->query(
            "INSERT INTO catalog_sections (id, position, target, json) VALUES ($1, $2, $3, $4)",
            {s.id, pos++, s.target, s.json});
      db->script("COMMIT");
    } catch (...) {
      rollback(*db);
      throw;
    }
  }

  // Answers from memory for one second after a check, then compares just the row count and reloads
  // when it differs. This is enough for a catalog that is loaded once: going from 0 rows to the
  // full seed is noticed, but an edit that keeps the number of items is not. Callers share an
  // immutable snapshot, which stays valid for them after a reload replaces catalog_.
  std::shared_ptr<const Catalog> catalog() override {
    auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (catalog_ && now - catalog_checked_ < std::chrono::seconds(1)) return catalog_;
    }
    // Must come after the block above has released mutex_, because Lease locks it too and the
    // mutex is not recursive.
    Lease db(*this);
    auto count = num(db->query("SELECT COUNT(*) FROM catalog_items").at(0)[0]);
    {
      std::lock_guard lock(mutex_);
      if (catalog_ && static_cast<std::int64_t>(catalog_->items.size()) == count) {
        catalog_checked_ = now;
        return catalog_;
      }
    }
    auto out = std::make_shared<Catalog>();
    for (auto& r : db->query(
             "SELECT id, position, kind, color, motion, search, tags, downloads, likes, "
             "published_ms, featured, collection, json FROM catalog_items ORDER BY position")) {
      out->items.push_back(CatalogRow{str(r[0]), static_cast<int>(num(r[1])), str(r[2]), str(r[3]),
                                      str(r[4]), str(r[5]), str(r[6]), num(r[7]), num(r[8]),
                                      num(r[9]), static_cast<int>(num(r[10])), str(r[11]),
                                      str(r[12])});
    }
    for (auto& r : db->query("SELECT id, json FROM catalog_collections ORDER BY position"))
      out->collections.push_back(CollectionRow{str(r[0]), str(r[1])});
    for (auto& r : db->query("SELECT id, target, json FROM catalog_sections ORDER BY position"))
      out->sections.push_back(SectionRow{str(r[0]), str(r[1]), str(r[2])});
    // Declared after db, so it is destroyed first: mutex_ is free again by the time the lease's
    // destructor locks it to return the connection.
    std::lock_guard lock(mutex_);
    catalog_ = std::move(out);
    catalog_checked_ = now;
    return catalog_;
  }

  // Counts a hit in a fixed window, in one upsert so that simultaneous hits are not lost. With a
  // window of 60000, a hit at 1000 gives count 1 and end 61000, and one at 5000 gives count 2 with
  // the same end. A hit at 61000 finds the window over and starts again at count 1, end 121000.
  // Both CASE expressions read the row as it was before the update, so count and end change
  // together.
  RateHit hit(const std::string& key, std::int64_t window_ms, std::int64_t now_ms) override {
    Lease db(*this);
    auto rows = db->query(
        "INSERT INTO rate_counters (key, count, window_end_ms) VALUES ($1, 1, CAST($2 AS BIGINT) + "
        "CAST($3 AS BIGINT)) "
        "ON CONFLICT (key) DO UPDATE SET "
        "count = CASE WHEN rate_counters.window_end_ms <= CAST($2 AS BIGINT) THEN 1 ELSE "
        "rate_counters.count + 1 END, "
        "window_end_ms = CASE WHEN rate_counters.window_end_ms <= CAST($2 AS BIGINT) "
        "THEN CAST($2 AS BIGINT) + CAST($3 AS BIGINT) ELSE rate_counters.window_end_ms END "
        "RETURNING count, window_end_ms",
        {key, now_ms, window_ms});
    return RateHit{num(rows.at(0)[0]), num(rows.at(0)[1])};
  }

  // Keeps one code per email: a new one replaces the old hash and clears its attempts and used
  // mark, so the earlier code stops working.
  void put_code(const std::string& email, const std::string& hash,
                std::int64_t expires_ms) override {
    Lease db(*this);
    db->query(
        "INSERT INTO sign_in_codes (email, hash, attempts, used, expires_ms) VALUES ($1, $2, 0, 0, "
        "$3) "
        "ON CONFLICT (email) DO UPDATE SET hash = $2, attempts = 0, used = 0, expires_ms = $3",
        {email, hash, expires_ms});
  }

  std::optional<CodeRecord> code(const std::string& email) override {
    Lease db(*this);
    auto rows = db->query(
        "SELECT hash, attempts, used, expires_ms FROM sign_in_codes WHERE email = $1", {email});
    if (rows.empty()) return std::nullopt;
    return CodeRecord{str(rows[0][0]), static_cast<int>(num(rows[0][1])), num(rows[0][2]) != 0,
                      num(rows[0][3])};
  }

  // Tests and marks the code in one statement, and a row comes back only if it was changed. Of two
  // calls racing with the same code, just one gets true. The conditions repeat those of
  // check_code() because the row may have changed since it was read there.
  bool use_code(const std::string& email, const std::string& hash, int max_tries,
                std::int64_t now_ms) override {
    Lease db(*this);
    return !db->query(
                  "UPDATE sign_in_codes SET used = 1 WHERE email = $1 AND hash = $2 AND used = 0 "
                  "AND expires_ms > CAST($3 AS BIGINT) AND attempts < CAST($4 AS BIGINT) RETURNING "
                  "1",
                  {email, hash, now_ms, I(max_tries)})
                .empty();
  }

  // The hash is that of the stored code, not of the wrong guess, so a try against a code that has
  // just been replaced is not counted against the new one. False means the code was no longer open
  // to tries.
  bool count_wrong_try(const std::string& email, const std::string& hash, int max_tries,
                       std::int64_t now_ms) override {
    Lease db(*this);
    return !db->query(
                  "UPDATE sign_in_codes SET attempts = attempts + 1 WHERE email = $1 AND hash = $2 "
                  "AND used = 0 "
                  "AND expires_ms > CAST($3 AS BIGINT) AND attempts < CAST($4 AS BIGINT) RETURNING "
                  "attempts",
                  {email, hash, now_ms, I(max_tries)})
                .empty();
  }

  void put_link_code(const std::string& hash, const std::string& email,
                     std::int64_t expires_ms) override {
    Lease db(*this);
    db->query("INSERT INTO link_codes (hash, email, used, expires_ms) VALUES ($1, $2, 0, $3)",
              {hash, email, expires_ms});
  }

  // Spends the code and reads its email in one statement, so a second call with the same hash
  // finds used = 1 and gets nothing. A code whose expiry equals now_ms has already expired.
  std::optional<std::string> take_link_code(const std::string& hash, std::int64_t now_ms) override {
    Lease db(*this);
    auto rows = db->query(
        "UPDATE link_codes SET used = 1 WHERE hash = $1 AND used = 0 AND expires_ms > CAST($2 AS "
        "BIGINT) "
        "RETURNING email",
        {hash, now_ms});
    if (rows.empty()) return std::nullopt;
    return str(rows[0][0]);
  }

  void put_token(const std::string& hash, const std::string& email, const std::string& device,
                 std::int64_t expires_ms) override {
    Lease db(*this);
    db->query(
        "INSERT INTO tokens (hash, email, device, revoked, expires_ms) VALUES ($1, $2, $3, 0, $4)",
        {hash, email, device, expires_ms});
  }

  // Unknown, revoked and expired tokens all give nullopt, so the caller cannot tell them apart.
  std::optional<std::string> token_email(const std::string& hash, std::int64_t now_ms) override {
    Lease db(*this);
    auto rows = db->query(
        "SELECT email FROM tokens WHERE hash = $1 AND revoked = 0 AND expires_ms > CAST($2 AS "
        "BIGINT)",
        {hash, now_ms});
    if (rows.empty()) return std::nullopt;
    return str(rows[0][0]);
  }

  void revoke_token(const std::string& hash) override {
    Lease db(*this);
    db->query("UPDATE tokens SET revoked = 1 WHERE hash = $1", {hash});
  }

  std::vector<std::string> favorites(const std::string& email) override {
    Lease db(*this);
    std::vector<std::string> out;
    for (auto& r :
         db->query("SELECT id FROM favorites WHERE email = $1 AND deleted = 0 ORDER BY n", {email}))
      out.push_back(str(r[0]));
    return out;
  }

  // A removal keeps the row and sets its deleted mark, which favorites() filters out. The upsert
  // does not touch n, the column favorites() sorts by, so adding a removed favorite again does not
  // assign it a new place.
  void set_favorite(const std::string& email, const std::string& id, bool deleted,
                    std::int64_t now_ms) override {
    Lease db(*this);
    db->query(
        "INSERT INTO favorites (email, id, deleted, changed_ms) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (email, id) DO UPDATE SET deleted = $3, changed_ms = $4",
        {email, id, I(deleted ? 1 : 0), now_ms});
  }

  void add_crash(const std::string& report_json, std::int64_t now_ms,
                 std::int64_t keep_after_ms) override {
    Lease db(*this);
    db->query("INSERT INTO crash_reports (received_ms, report) VALUES ($1, $2)",
              {now_ms, report_json});
    // Old reports are pruned as each new one arrives. One received exactly at keep_after_ms stays.
    db->query("DELETE FROM crash_reports WHERE received_ms < CAST($1 AS BIGINT)", {keep_after_ms});
  }

  std::int64_t crash_count() override {
    Lease db(*this);
    return num(db->query("SELECT COUNT(*) FROM crash_reports").at(0)[0]);
  }

 private:
  // A connection taken from the idle list for one call, so each pool thread works on its own.
  class Lease {
   public:
    explicit Lease(SqlStore& s) : s_(s) {
      {
        std::lock_guard lock(s_.mutex_);
        if (!s_.idle_.empty()) {
          db_ = std::move(s_.idle_.back());
          s_.idle_.pop_back();
        }
      }
      // Connects outside mutex_, so a slow connection does not hold up other calls. There is no
      // upper limit: the pool grows to the largest number of leases held at once. If connecting
      // throws, the destructor does not run and no null pointer enters the idle list.
      if (!db_) db_ = s_.connect_();
    }
    ~Lease() {
      std::lock_guard lock(s_.mutex_);
      s_.idle_.push_back(std::move(db_));
    }
    Db* operator->() { return db_.get(); }
    Db& operator*() { return *db_; }

   private:
    SqlStore& s_;
    std::unique_ptr<Db> db_;
  };

  // A failed rollback is swallowed so that the caller's bare throw passes on the error that
  // started it.
  static void rollback(Db& db) {
    try {
      db.script("ROLLBACK");
    } catch (const Unavailable&) {
    }
  }

  std::string kind_;
  std::function<std::unique_ptr<Db>()> connect_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Db>> idle_;
  std::shared_ptr<const Catalog> catalog_;
  std::chrono::steady_clock::time_point catalog_checked_;
};

}  // namespace

// The prefix picks the back end and the rest is passed on as it is: "sqlite:data.db" opens the
// path "data.db". migrate() makes the first connection, so an unreachable database is reported
// here through error and a null result, not at the first request.
std::unique_ptr<Store> open(const std::string& url, std::string& error) {
  try {
    std::unique_ptr<SqlStore> store;
    if (url.rfind("sqlite:", 0) == 0) {
      std::string path = url.substr(7);
      store = std::make_unique<SqlStore>("sqlite", [path] { return open_sqlite(path); });
    } else if (url.rfind("postgres:", 0) == 0) {
      std::string conninfo = url.substr(9);
      store =
          std::make_unique<SqlStore>("postgres", [conninfo] { return open_postgres(conninfo); });
    } else {
      error = "database must be sqlite:PATH or postgres:CONNINFO";
      return nullptr;
    }
    store->migrate();
    return store;
  } catch (const Unavailable& e) {
    error = e.what();
    return nullptr;
  }
}

// Checks a sign-in code against the stored record. The first test turns away codes that are
// absent, used, expired or out of tries before any comparison, so the right code is Invalid too
// once the tries are spent. With max_tries 3, three wrong guesses each return Wrong and raise
// attempts to 3, and whatever follows is Invalid.
CodeCheck check_code(Store& store, const std::string& email, const std::string& hash, int max_tries,
                     std::int64_t now_ms) {
  auto stored = store.code(email);
  if (!stored || stored->used || stored->expires_ms <= now_ms || stored->attempts >= max_tries)
    return CodeCheck::Invalid;
  // The record read above may be stale by now, so the conditional update has the last word: a
  // match that loses the race to another request comes back Invalid.
  if (crypto::equal(stored->hash, hash))
    return store.use_code(email, stored->hash, max_tries, now_ms) ? CodeCheck::Accepted
                                                                  : CodeCheck::Invalid;
  return store.count_wrong_try(email, stored->hash, max_tries, now_ms) ? CodeCheck::Wrong
                                                                       : CodeCheck::Invalid;
}

}  // namespace service::store
