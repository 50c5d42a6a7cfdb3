#pragma once
// One database connection, as the SQL store needs it: statements with `$n` parameters and text
// results. Internal to the store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace service::store {

using Param = std::variant<std::int64_t, std::string>;
using Row = std::vector<std::optional<std::string>>;

class Db {
 public:
  virtual ~Db() = default;
  // Runs one statement; throws `Unavailable` on failure.
  virtual std::vector<Row> query(std::string_view sql, const std::vector<Param>& params = {}) = 0;
  // Runs several statements without parameters (migrations).
  virtual void script(std::string_view sql) = 0;
  // Starts a transaction that writes (SQLite takes its write lock at once).
  virtual void begin_write() = 0;
};

std::unique_ptr<Db> open_sqlite(const std::string& path);
std::unique_ptr<Db> open_postgres(const std::string& conninfo);

}  // namespace service::store
