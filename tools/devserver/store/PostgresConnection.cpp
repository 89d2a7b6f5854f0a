#include "tools/devserver/store/PostgresConnection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/EngineAlias.h"

namespace devserver {

namespace {

// The server's notices ("relation already exists, skipping") go to the log
// at debug level instead of the terminal.
void NoticeToLog(void*, const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  engine::Log::Debug("PostgreSQL: " + text);
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Statements can hold at most this many parameters.
constexpr std::size_t kMaxParams = 65535;

std::string FirstLine(const char* text) {
  std::string s = text ? text : "";
  if (const auto end = s.find('\n'); end != std::string::npos) s.resize(end);
  return s;
}

}  // namespace

PostgresConnection::PostgresConnection(const std::string& uri) {
  conn_ = PQconnectdb(uri.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = conn_ ? FirstLine(PQerrorMessage(conn_)) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw SqlError("cannot connect to PostgreSQL: " + message);
  }
  PQsetNoticeProcessor(conn_, NoticeToLog, nullptr);
}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

void PostgresConnection::Fail(PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  SqlError error("PostgreSQL: " + FirstLine(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_)));
  error.sqlState = state ? state : "";
  // 40P01: deadlock detected; 40001: serialisation failure. Either undoes
  // the whole transaction, which may then succeed when run again.
  error.retryable = error.sqlState == "40P01" || error.sqlState == "40001";
  if (PQstatus(conn_) == CONNECTION_BAD) {
    // The server went away (restarted, or the network broke): a new
    // connection now, so the caller's next attempt finds one.
    PQreset(conn_);
    error.retryable = true;
  }
  throw error;
}

std::vector<SqlRow> PostgresConnection::Run(const std::string& numberedSql, std::span<const SqlParam> params,
                                            bool wantRows) {
  // Every parameter travels as text; integers are written in decimal.
  std::vector<std::string> numbers;
  numbers.reserve(params.size());
  std::vector<const char*> values(params.size(), nullptr);
  std::vector<int> lengths(params.size(), 0);
  std::vector<int> formats(params.size(), 1);  // binary: lengths are exact, no terminator needed
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
      numbers.push_back(std::to_string(*n));
      lengths[i] = static_cast<int>(numbers.back().size());
      formats[i] = 0;
    } else if (const auto* s = std::get_if<std::string_view>(&params[i])) {
      values[i] = s->data() ? s->data() : "";
      lengths[i] = static_cast<int>(s->size());
    }
  }
  // Pointers into `numbers` are taken once it has stopped growing.
  for (std::size_t i = 0, k = 0; i < params.size(); ++i) {
    if (std::holds_alternative<std::int64_t>(params[i])) values[i] = numbers[k++].c_str();
  }
  // Text parameters are sent in binary format, which for text types is the
  // raw bytes: a value may hold any byte sequence the server accepts as UTF-8.
  Result result(PQexecParams(conn_, numberedSql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                             lengths.data(), formats.data(), 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result.get());
  std::vector<SqlRow> rows;
  if (!wantRows) return rows;
  const int n = PQntuples(result.get());
  const int columns = PQnfields(result.get());
  rows.reserve(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) {
    SqlRow row(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result.get(), r, c)) continue;
      row[static_cast<std::size_t>(c)] =
          std::string(PQgetvalue(result.get(), r, c), static_cast<std::size_t>(PQgetlength(result.get(), r, c)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void PostgresConnection::Execute(const std::string& sql, std::span<const SqlParam> params) {
  Run(NumberPlaceholders(sql), params, false);
}

std::vector<SqlRow> PostgresConnection::Query(const std::string& sql, std::span<const SqlParam> params) {
  return Run(NumberPlaceholders(sql), params, true);
}

void PostgresConnection::InsertRows(const std::string& head, std::size_t columns, std::span<const SqlParam> values,
                                    const std::string& tail) {
  if (columns == 0 || values.empty()) return;
  // Many rows per statement: one round trip carries a whole batch.
  const std::size_t rowsPerStatement = kMaxParams / columns;
  const std::size_t totalRows = values.size() / columns;
  for (std::size_t first = 0; first < totalRows; first += rowsPerStatement) {
    const std::size_t rows = std::min(rowsPerStatement, totalRows - first);
    std::string sql = head + " VALUES ";
    int n = 1;
    for (std::size_t r = 0; r < rows; ++r) {
      sql += r ? ",(" : "(";
      for (std::size_t c = 0; c < columns; ++c) {
        if (c) sql += ',';
        sql += '$';
        sql += std::to_string(n++);
      }
      sql += ')';
    }
    sql += ' ';
    sql += tail;
    Run(sql, values.subspan(first * columns, rows * columns), false);
  }
}

void PostgresConnection::CopyRows(const std::string& tableAndColumns, std::size_t columns,
                                  std::span<const SqlParam> values) {
  if (columns == 0 || values.empty()) return;
  // The rows are encoded whole first: a value that cannot travel fails the
  // call before the server has seen any of it.
  std::string data;
  data.reserve(values.size() * 16);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
      data += std::to_string(*n);
    } else if (const auto* s = std::get_if<std::string_view>(&values[i])) {
      for (const char ch : *s) {
        switch (ch) {
          case '\\': data += "\\\\"; break;
          case '\t': data += "\\t"; break;
          case '\n': data += "\\n"; break;
          case '\r': data += "\\r"; break;
          case '\0': throw SqlError("PostgreSQL: a text to copy holds a NUL byte, which the server cannot store");
          default: data += ch;
        }
      }
    } else {
      data += "\\N";
    }
    data += (i + 1) % columns == 0 ? '\n' : '\t';
  }
  Result started(PQexec(conn_, ("COPY " + tableAndColumns + " FROM STDIN").c_str()));
  if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) Fail(started.get());
  // A failed send leaves the copy to be ended; its result says why.
  constexpr std::size_t kChunk = 1 << 20;
  bool sent = true;
  for (std::size_t at = 0; sent && at < data.size(); at += kChunk) {
    sent = PQputCopyData(conn_, data.data() + at, static_cast<int>(std::min(kChunk, data.size() - at))) == 1;
  }
  if (sent) PQputCopyEnd(conn_, nullptr);
  Result finished(PQgetResult(conn_));
  // Drain whatever follows, so the connection is ready for the next statement.
  while (Result more{PQgetResult(conn_)}) {
  }
  if (!finished || PQresultStatus(finished.get()) != PGRES_COMMAND_OK) Fail(finished.get());
}

void PostgresConnection::ExecuteScript(const std::string& sql) {
  // Runs inside the caller's transaction, if any: the store creates its
  // tables under SchemaLock() so that collectors opening one database at the
  // same moment take turns.
  Result result(PQexec(conn_, sql.c_str()));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result.get());
}

bool PostgresConnection::HasRelation(const std::string& name) {
  // The catalogue only: no lock is taken on the relation.
  const SqlParam relation[] = {std::string_view(name)};
  return !Query("SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                " WHERE c.relname = ? AND n.nspname = current_schema()",
                relation)
              .empty();
}

}  // namespace devserver
