#pragma once
// Store tests that run alike on SQLite and on PostgreSQL: each case gets a
// database of its own, a SQLite file in a temporary folder or a new
// database on the test program's one throwaway PostgreSQL server (without
// the server binaries the PostgreSQL cases skip, saying why).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "tools/devserver/store/SqliteConnection.h"

namespace devtest {

enum class Database { SQLite, PostgreSQL };

inline testsupport::PostgresServer& SharedPostgres() {
  static testsupport::PostgresServer server({"fsync=off"});
  return server;
}

class EitherDatabaseTest : public testing::TestWithParam<Database> {
 protected:
  void SetUp() override {
    if (!postgres()) {
      db = (dir / "beacons.sqlite").string();
      return;
    }
    if (!SharedPostgres().running()) GTEST_SKIP() << "no PostgreSQL for this test: " << SharedPostgres().whyNot();
    static int databases = 0;
    const std::string name = "store_case_" + std::to_string(++databases);
    devserver::PostgresConnection(SharedPostgres().Uri()).Execute("CREATE DATABASE " + name);
    db = SharedPostgres().Uri(name);
  }

  bool postgres() const { return GetParam() == Database::PostgreSQL; }
  std::unique_ptr<devserver::SqlConnection> Connect() const {
    if (postgres()) return std::make_unique<devserver::PostgresConnection>(db);
    return std::make_unique<devserver::SqliteConnection>(db, false);
  }

  testsupport::TempDir dir;
  std::string db;  // the SQLite file or the PostgreSQL URI, as --db takes it
};

// Names the cases ".../SQLite" and ".../PostgreSQL".
inline std::string DatabaseName(const testing::TestParamInfo<Database>& info) {
  return info.param == Database::SQLite ? "SQLite" : "PostgreSQL";
}

}  // namespace devtest
