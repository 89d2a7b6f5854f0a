#pragma once
// The databases' own limit for the devserver's beacon rows, written straight
// through sqlite3 and libpq (none of the devserver's connection classes):
// one transaction per batch into the same indexed beacons table, SQLite with
// the pragmas the collector sets on its writing connection, PostgreSQL by COPY.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "tools/devserver/store/SqlBeaconStore.h"

namespace devbench {

using devserver::SqlParam;

class RawSqlite {
 public:
  explicit RawSqlite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Fail("open");
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536;"
         " PRAGMA wal_autocheckpoint=1536; PRAGMA journal_size_limit=8388608;");
    std::string sql = "INSERT INTO " + devserver::BeaconTableColumns() + " VALUES (?";
    for (std::size_t i = 1; i < devserver::BeaconColumnCount(); ++i) sql += ",?";
    if (sqlite3_prepare_v2(db_, (sql + ")").c_str(), -1, &insert_, nullptr) != SQLITE_OK) Fail("prepare");
  }
  ~RawSqlite() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  // One batch's rows (BeaconColumnCount() values each) in one transaction.
  void WriteBatch(std::span<const SqlParam> values) {
    Exec("BEGIN IMMEDIATE");
    const std::size_t columns = devserver::BeaconColumnCount();
    for (std::size_t row = 0; row < values.size(); row += columns) {
      for (std::size_t c = 0; c < columns; ++c) {
        const SqlParam& v = values[row + c];
        const int at = static_cast<int>(c + 1);
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
          sqlite3_bind_int64(insert_, at, *i);
        } else if (const auto* s = std::get_if<std::string_view>(&v)) {
          sqlite3_bind_text(insert_, at, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
        } else {
          sqlite3_bind_null(insert_, at);
        }
      }
      if (sqlite3_step(insert_) != SQLITE_DONE) Fail("insert");
      sqlite3_reset(insert_);
    }
    Exec("COMMIT");
  }

  // The first cell of `sql`'s first row, as a number.
  std::int64_t Count(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::int64_t n = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return n;
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("raw SQLite: " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "no database"));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// Rows in COPY's text format: tab between values, \N for null, the
// format's escapes for backslash, tab and line ends.
inline std::string CopyText(std::span<const SqlParam> values) {
  std::string out;
  const std::size_t columns = devserver::BeaconColumnCount();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
      out += std::to_string(*n);
    } else if (const auto* s = std::get_if<std::string_view>(&values[i])) {
      for (const char ch : *s) {
        switch (ch) {
          case '\\': out += "\\\\"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          default: out += ch;
        }
      }
    } else {
      out += "\\N";
    }
    out += (i + 1) % columns ? '\t' : '\n';
  }
  return out;
}

class RawPostgres {
 public:
  explicit RawPostgres(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) Fail("connect");
  }
  ~RawPostgres() { PQfinish(conn_); }
  RawPostgres(const RawPostgres&) = delete;
  RawPostgres& operator=(const RawPostgres&) = delete;

  // One batch's rows, already in COPY's text format, in one transaction.
  void WriteBatch(const std::string& copyText) {
    Exec("BEGIN", PGRES_COMMAND_OK);
    Exec("COPY " + devserver::BeaconTableColumns() + " FROM STDIN", PGRES_COPY_IN);
    if (PQputCopyData(conn_, copyText.data(), static_cast<int>(copyText.size())) != 1 ||
        PQputCopyEnd(conn_, nullptr) != 1) {
      Fail("copy data");
    }
    bool ok = true;
    while (PGresult* r = PQgetResult(conn_)) {
      ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    if (!ok) Fail("copy");
    Exec("COMMIT", PGRES_COMMAND_OK);
  }

  std::int64_t Count(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const std::int64_t n =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? std::stoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
  }

 private:
  void Exec(const std::string& sql, ExecStatusType expected) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(r) == expected;
    PQclear(r);
    if (!ok) Fail(sql);
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("raw PostgreSQL: " + what + ": " + PQerrorMessage(conn_));
  }

  PGconn* conn_;
};

}  // namespace devbench
