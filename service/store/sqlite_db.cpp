/*
 * Keeps one SQLite connection and a cache of compiled statements behind the Db interface. A query
 * looks its text up in the cache or compiles it, binds the parameters, steps to the end and copies
 * the cells out before resetting the statement for its next use. Scripts bypass the cache and
 * return no rows. Neither the connection, opened with NOMUTEX, nor the cache is locked here, so
 * callers must not use one object from two threads at once.
 */
#include <fmt/format.h>
#include <sqlite3.h>

#include "service/store/db.h"
#include "service/store/store.h"

namespace service::store {

namespace {

class SqliteDb : public Db {
 public:
  explicit SqliteDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open can still leave a handle, which must be closed here because a throwing
      // constructor gets no destructor call.
      sqlite3_close(db_);
      db_ = nullptr;
      throw Unavailable(fmt::format("sqlite {}: {}", path, msg));
    }
    // Waits up to five seconds for another connection's lock before failing.
    sqlite3_busy_timeout(db_, 5000);
    script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  }
  ~SqliteDb() override {
    // Statements go first: sqlite3_close refuses a connection that still has some.
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  std::vector<Row> query(std::string_view sql, const std::vector<Param>& params) override {
    sqlite3_stmt* st = prepare(sql);
    sqlite3_reset(st);
    // A reset keeps the old bindings, so without this a parameter left unbound would reuse the
    // last call's value.
    sqlite3_clear_bindings(st);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // Shared statements number their parameters "$1", "$2"; SQLite binds those by name.
      int index = sqlite3_bind_parameter_index(st, fmt::format("${}", i + 1).c_str());
      // The statement does not mention this parameter.
      if (index == 0) continue;
      if (auto* n = std::get_if<std::int64_t>(&params[i]))
        sqlite3_bind_int64(st, index, *n);
      else {
        const auto& s = std::get<std::string>(params[i]);
        sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
    }
    std::vector<Row> rows;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        std::string msg = sqlite3_errmsg(db_);
        // The message is copied first; the reset then frees the cached statement's locks.
        sqlite3_reset(st);
        throw Unavailable("sqlite: " + msg);
      }
      Row row;
      int n = sqlite3_column_count(st);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          // Fetch the blob before its length: the call may convert the value, as a number to its
          // decimal text.
          const void* p = sqlite3_column_blob(st, c);
          int len = sqlite3_column_bytes(st, c);
          row.emplace_back(std::string(static_cast<const char*>(p), static_cast<std::size_t>(len)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(st);
    return rows;
  }

  void script(std::string_view sql) override {
    char* err = nullptr;
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw Unavailable("sqlite: " + msg);
    }
  }

  // Takes the write lock at once, so a transaction that reads first cannot fail later when it
  // turns to writing.
  void begin_write() override { script("BEGIN IMMEDIATE"); }

 private:
  // The cache owns the returned statement; callers reset it but never finalize it.
  sqlite3_stmt* prepare(std::string_view sql) {
    for (auto& [text, st] : cache_)
      if (text == sql) return st;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) !=
        SQLITE_OK)
      throw Unavailable(std::string("sqlite: ") + sqlite3_errmsg(db_));
    cache_.emplace_back(std::string(sql), st);
    return st;
  }

  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string, sqlite3_stmt*>> cache_;
};

}  // namespace

std::unique_ptr<Db> open_sqlite(const std::string& path) {
  return std::make_unique<SqliteDb>(path);
}

}  // namespace service::store
