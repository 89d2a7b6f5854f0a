#pragma once
// An SqlConnection to a PostgreSQL server through libpq.
#include <string>

#include "tools/devserver/store/SqlConnection.h"

struct pg_conn;
struct pg_result;
typedef struct pg_result PGresult;

namespace devserver {

class PostgresConnection : public SqlConnection {
 public:
  // `uri` is a libpq connection URI ("postgresql://user@host:port/db").
  // Throws SqlError when the server cannot be reached.
  explicit PostgresConnection(const std::string& uri);
  ~PostgresConnection() override;
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  void Execute(const std::string& sql, std::span<const SqlParam> params = {}) override;
  std::vector<SqlRow> Query(const std::string& sql, std::span<const SqlParam> params = {}) override;
  void InsertRows(const std::string& head, std::size_t columns, std::span<const SqlParam> values,
                  const std::string& tail = "") override;
  // COPY … FROM STDIN in text format: values are escaped (backslash, tab,
  // newline, carriage return), NULL travels as \N. A text holding a NUL
  // byte, which PostgreSQL cannot store, fails the call before anything is sent.
  void CopyRows(const std::string& tableAndColumns, std::size_t columns, std::span<const SqlParam> values) override;
  void ExecuteScript(const std::string& sql) override;
  bool HasRelation(const std::string& name) override;
  std::string AutoIdColumn() const override { return "BIGSERIAL PRIMARY KEY"; }
  // A PostgreSQL table keeps its rows apart from every index anyway.
  std::string KeyedTable() const override { return ""; }
  std::string BeginWrite() const override { return "BEGIN"; }
  // PostgreSQL's default, READ COMMITTED, gives each statement its own moment.
  std::string BeginRead() const override { return "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"; }
  // Other writers wait; readers go on reading.
  std::string LockTable(const std::string& table) const override {
    return "LOCK TABLE " + table + " IN EXCLUSIVE MODE";
  }
  std::string SkipLocked() const override { return " FOR UPDATE SKIP LOCKED"; }
  // A transaction-scoped advisory lock; the number is this program's own.
  std::string SchemaLock() const override { return "SELECT pg_advisory_xact_lock(7262014)"; }

 private:
  [[noreturn]] void Fail(PGresult* result);
  std::vector<SqlRow> Run(const std::string& numberedSql, std::span<const SqlParam> params, bool wantRows);

  pg_conn* conn_ = nullptr;
};

}  // namespace devserver
