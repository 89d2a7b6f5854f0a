#pragma once
// An SqlConnection to an SQLite file, in WAL mode so that the dashboard reads
// while the collector writes.
#include <string>
#include <unordered_map>

#include "tools/devserver/store/SqlConnection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace devserver {

class SqliteConnection : public SqlConnection {
 public:
  // Opens the database file, creating it when missing. A reading connection
  // refuses to write. Throws SqlError.
  SqliteConnection(const std::string& path, bool readOnly);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void Execute(const std::string& sql, std::span<const SqlParam> params = {}) override;
  std::vector<SqlRow> Query(const std::string& sql, std::span<const SqlParam> params = {}) override;
  void InsertRows(const std::string& head, std::size_t columns, std::span<const SqlParam> values,
                  const std::string& tail = "") override;
  void CopyRows(const std::string& tableAndColumns, std::size_t columns, std::span<const SqlParam> values) override {
    InsertRows("INSERT INTO " + tableAndColumns, columns, values);
  }
  void ExecuteScript(const std::string& sql) override;
  bool HasRelation(const std::string& name) override;
  bool DatabaseGone() const override;
  std::string AutoIdColumn() const override { return "INTEGER PRIMARY KEY"; }
  std::string KeyedTable() const override { return " WITHOUT ROWID"; }
  // Takes the write lock at once, so two writers never both wait to upgrade.
  std::string BeginWrite() const override { return "BEGIN IMMEDIATE"; }
  // A read transaction in WAL mode keeps the snapshot of its first read.
  std::string BeginRead() const override { return "BEGIN"; }
  // The database has one writer at a time already.
  std::string LockTable(const std::string&) const override { return ""; }
  std::string SkipLocked() const override { return ""; }
  std::string SchemaLock() const override { return ""; }

 private:
  sqlite3_stmt* Prepared(const std::string& sql);
  void Bind(sqlite3_stmt* statement, std::span<const SqlParam> params);
  [[noreturn]] void Fail(const std::string& what);

  std::string path_;
  // The file opened, to tell it from one put in its place.
  unsigned long long device_ = 0, inode_ = 0;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace devserver
