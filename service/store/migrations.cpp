/*
 * Turns the embedded SQL files of each back end into an ordered list of views, built once on first
 * use.
 */
#include "service/store/migrations.h"

#include "service/embedded.h"

namespace service {
extern const EmbeddedFile kSqliteMigrations[];
extern const std::size_t kSqliteMigrations_count;
extern const EmbeddedFile kPostgresMigrations[];
extern const std::size_t kPostgresMigrations_count;
}  // namespace service

namespace service::store {

namespace {

std::vector<std::string_view> texts(const EmbeddedFile* files, std::size_t n) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(files[i].text);
  return out;
}

}  // namespace

// The list index is the schema version a step starts from, so order matters. A kind other than
// "postgres" gets the SQLite list.
const std::vector<std::string_view>& migrations(const std::string& kind) {
  static const auto sqlite = texts(kSqliteMigrations, kSqliteMigrations_count);
  static const auto postgres = texts(kPostgresMigrations, kPostgresMigrations_count);
  return kind == "postgres" ? postgres : sqlite;
}

}  // namespace service::store
