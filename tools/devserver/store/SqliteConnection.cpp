#include "tools/devserver/store/SqliteConnection.h"

#include <cstdio>

#include <sqlite3.h>
#include <sys/stat.h>

namespace devserver {

namespace {

// Resets a statement however the step ends, so it can be reused.
struct ResetOnExit {
  sqlite3_stmt* statement;
  ~ResetOnExit() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

}  // namespace

SqliteConnection::SqliteConnection(const std::string& path, bool readOnly) : path_(path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError("cannot open the SQLite database " + path + ": " + message);
  }
  struct stat file{};
  if (::stat(path.c_str(), &file) == 0) {
    device_ = file.st_dev;
    inode_ = file.st_ino;
  }
  // A writer holding the lock makes others wait rather than fail.
  sqlite3_busy_timeout(db_, 10000);
  if (readOnly) {
    ExecuteScript("PRAGMA query_only=1;");
  } else {
    // WAL: readers never block the writer; NORMAL sync: a commit is durable
    // against a crash of this process, which is what a development backend
    // needs. A 64 MB page cache holds the summary tables' and indexes' pages
    // that every batch touches. A checkpoint every 1536 pages (6 MB of log
    // at 4 kB pages) and the log cut back to 8 MB after it, so the log file
    // stays under 8 MB: fewer checkpoints would write faster (each one
    // stalls the commit that runs it), but the log is disk the studio's
    // machine pays for, and a longer one makes every reader slower.
    ExecuteScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536;"
                  " PRAGMA wal_autocheckpoint=1536; PRAGMA journal_size_limit=8388608;");
  }
}

SqliteConnection::~SqliteConnection() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void SqliteConnection::Fail(const std::string& what) {
  SqlError error(what + ": " + sqlite3_errmsg(db_));
  const int code = sqlite3_errcode(db_);
  error.retryable = code == SQLITE_BUSY || code == SQLITE_LOCKED;
  throw error;
}

sqlite3_stmt* SqliteConnection::Prepared(const std::string& sql) {
  if (const auto it = statements_.find(sql); it != statements_.end()) return it->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    Fail("cannot prepare a statement");
  }
  statements_.emplace(sql, statement);
  return statement;
}

void SqliteConnection::Bind(sqlite3_stmt* statement, std::span<const SqlParam> params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(statement, index, *n);
    } else if (const auto* s = std::get_if<std::string_view>(&params[i])) {
      rc = sqlite3_bind_text64(statement, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) Fail("cannot bind a parameter");
  }
}

void SqliteConnection::Execute(const std::string& sql, std::span<const SqlParam> params) {
  sqlite3_stmt* statement = Prepared(sql);
  ResetOnExit reset{statement};
  Bind(statement, params);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail("statement failed");
}

std::vector<SqlRow> SqliteConnection::Query(const std::string& sql, std::span<const SqlParam> params) {
  sqlite3_stmt* statement = Prepared(sql);
  ResetOnExit reset{statement};
  Bind(statement, params);
  std::vector<SqlRow> rows;
  const int columns = sqlite3_column_count(statement);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    SqlRow row(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const int type = sqlite3_column_type(statement, c);
      if (type == SQLITE_NULL) continue;
      if (type == SQLITE_FLOAT) {
        // SQLite's own text of a double has 15 digits; this one reads back
        // to the same double.
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", sqlite3_column_double(statement, c));
        row[static_cast<std::size_t>(c)] = buffer;
        continue;
      }
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      row[static_cast<std::size_t>(c)] = std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) Fail("query failed");
  return rows;
}

void SqliteConnection::InsertRows(const std::string& head, std::size_t columns, std::span<const SqlParam> values,
                                  const std::string& tail) {
  if (columns == 0 || values.empty()) return;
  // One prepared single-row statement, stepped per row: SQLite's fastest way.
  std::string sql = head + " VALUES (";
  for (std::size_t c = 0; c < columns; ++c) sql += c ? ",?" : "?";
  sql += ") " + tail;
  for (std::size_t offset = 0; offset + columns <= values.size(); offset += columns) {
    Execute(sql, values.subspan(offset, columns));
  }
}

void SqliteConnection::ExecuteScript(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw SqlError("SQLite: " + text);
  }
}

bool SqliteConnection::DatabaseGone() const {
  struct stat file{};
  return ::stat(path_.c_str(), &file) != 0 || file.st_dev != device_ || file.st_ino != inode_;
}

bool SqliteConnection::HasRelation(const std::string& name) {
  const SqlParam relation[] = {std::string_view(name)};
  return !Query("SELECT 1 FROM sqlite_master WHERE name = ?", relation).empty();
}

}  // namespace devserver
