// Chooses the database behind the store from --db.
#include <filesystem>
#include <regex>

#include "tools/devserver/store/BeaconStore.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "tools/devserver/store/SqlBeaconStore.h"
#include "tools/devserver/store/SqliteConnection.h"

namespace devserver {

namespace {

// Concurrent batches commit in parallel on PostgreSQL, one connection each.
constexpr int kPostgresWriters = 8;

bool IsPostgresUri(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

// The URI without its password, for the log.
std::string WithoutPassword(const std::string& uri) {
  static const std::regex password(R"(^(postgres(ql)?://[^:@/]*):[^@/]*@)");
  return std::regex_replace(uri, password, "$1:***@");
}

}  // namespace

std::unique_ptr<BeaconStore> OpenBeaconStore(const std::string& db, std::chrono::milliseconds rollUpEvery) {
  if (IsPostgresUri(db)) {
    return std::make_unique<SqlBeaconStore>(
        "PostgreSQL " + WithoutPassword(db),
        [&](bool) { return std::make_unique<PostgresConnection>(db); }, kPostgresWriters,
        [db](bool) { return std::make_unique<PostgresConnection>(db); }, rollUpEvery);
  }
  const std::filesystem::path path(db);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw SqlError("cannot create the folder of " + db + ": " + ec.message());
  }
  // SQLite has one writer at a time, so one writing connection serves all.
  return std::make_unique<SqlBeaconStore>(
      "SQLite " + db, [&](bool forReading) { return std::make_unique<SqliteConnection>(db, forReading); }, 1,
      // The pooled connections keep a removed file open; a new one finds
      // it gone (and must not create an empty one in its place).
      [db](bool) -> std::unique_ptr<SqlConnection> {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(db, ec)) throw SqlError("the SQLite database " + db + " is gone");
        return std::make_unique<SqliteConnection>(db, true);
      },
      rollUpEvery);
}

}  // namespace devserver
