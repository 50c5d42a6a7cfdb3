/*
 * Implements Db over one libpq connection that the object owns from constructor to destructor.
 * Both query() and script() pass their result to take(), which copies the rows out, frees the
 * result and turns a failure into Unavailable. Values travel as text in both directions.
 */
#include <libpq-fe.h>

#include "service/store/db.h"
#include "service/store/store.h"

namespace service::store {

namespace {

class PostgresDb : public Db {
 public:
  explicit PostgresDb(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      // Copied first, because PQfinish frees the buffer the message lives in.
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw Unavailable("postgres: " + msg);
    }
    script("SET client_min_messages = warning");
  }
  ~PostgresDb() override { PQfinish(conn_); }

  std::vector<Row> query(std::string_view sql, const std::vector<Param>& params) override {
    std::vector<std::string> text;
    text.reserve(params.size());
    for (const auto& p : params)
      text.push_back(std::holds_alternative<std::int64_t>(p)
                         ? std::to_string(std::get<std::int64_t>(p))
                         : std::get<std::string>(p));
    std::vector<const char*> values;
    // These pointers refer into text, so they are taken only once it is complete and it must
    // outlive the call.
    for (const auto& t : text) values.push_back(t.c_str());
    // No parameter types are given, so the server infers them from the SQL. PQexecParams accepts a
    // single statement, which is why script() uses PQexec.
    PGresult* res = PQexecParams(conn_, std::string(sql).c_str(), static_cast<int>(values.size()),
                                 nullptr, values.data(), nullptr, nullptr, 0);
    return take(res);
  }

  void script(std::string_view sql) override { take(PQexec(conn_, std::string(sql).c_str())); }

  void begin_write() override { script("BEGIN"); }

 private:
  std::vector<Row> take(PGresult* res) {
    auto status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string msg = PQresultErrorMessage(res);
      PQclear(res);
      // A broken connection is retried by the next statement's reconnect.
      if (PQstatus(conn_) != CONNECTION_OK) PQreset(conn_);
      throw Unavailable("postgres: " + msg);
    }
    std::vector<Row> rows;
    int n = PQntuples(res), cols = PQnfields(res);
    for (int r = 0; r < n; ++r) {
      Row row;
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res, r, c))
          row.emplace_back();
        else
          row.emplace_back(
              std::string(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))));
      }
      rows.push_back(std::move(row));
    }
    PQclear(res);
    return rows;
  }

  PGconn* conn_;
};

}  // namespace

std::unique_ptr<Db> open_postgres(const std::string& conninfo) {
  return std::make_unique<PostgresDb>(conninfo);
}

}  // namespace service::store
