// The collector writing to a real PostgreSQL server started by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tests/devserver/BatchFixture.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "tools/devserver/store/SqlTransaction.h"

namespace devtest {
namespace {

// Tests the beacon store against a live PostgreSQL server, and each test skips itself when that
// server cannot run. One test sends awkward text straight through the connection's bulk copy and
// then through a stored batch. The others put an HTTP server in front of the store and drive it
// with clients, and the batch test reads the tables back over a second connection of its own. Each
// test starts a separate database server, so exact row counts hold without any cleanup.
std::int64_t Count(devserver::SqlConnection& c, const std::string& table) {
  // Table names are the test's own constants.
  const auto rows = c.Query("SELECT COUNT(*) FROM " + table);
  // COUNT without GROUP BY returns exactly one row and never NULL, so the index and the
  // dereference both hold. Values arrive as text, hence the conversion.
  return std::stoll(*rows[0][0]);
}

// COPY's text format gives tabs, newlines, backslashes and "\N" meanings of
// their own: every one of them, and NULL beside the text "\N", comes back
// as it went in, through the connection and through a stored batch.
TEST(PostgresCopy, HostileTextComesBackUnchangedAndANulFailsBeforeAnythingIsSent) {
  testsupport::PostgresServer postgres({"fsync=off"});
  if (!postgres.running()) GTEST_SKIP() << "no PostgreSQL for this test: " << postgres.whyNot();
  devserver::PostgresConnection c(postgres.Uri());
  c.Execute("CREATE TABLE hostile (n BIGINT NOT NULL, t TEXT)");
  const std::vector<std::string> texts = {
      "tab\there", "new\nline", "carriage\rreturn", "back\\slash", "\\N", "\\.", "\\", "ends with \\",
      "\\t not a tab", "", "\"quoted\", 'single'", "semi;colon -- comment", "ünïcødé ✓ 🎮", "\x01\x1f\x7f",
      std::string(70000, 'x') + "\t" + std::string(10, '\\')};
  // One flat list, row after row: the column count of 2 given to CopyRows cuts it up. The 15 texts
  // and the NULL row make 32 values for 16 rows. Text entries are views into texts, which must
  // stay alive and unchanged until the copy is done.
  std::vector<devserver::SqlParam> rows;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rows.push_back(static_cast<std::int64_t>(i));
    rows.push_back(std::string_view(texts[i]));
  }
  // Key -1 sorts ahead of the texts' 0 to 14, so the NULL row comes back first and text i is found
  // at back[i + 1].
  rows.push_back(std::int64_t{-1});
  rows.push_back(std::monostate{});
  c.CopyRows("hostile (n, t)", 2, rows);
  const auto back = c.Query("SELECT n, t FROM hostile ORDER BY n");
  ASSERT_EQ(back.size(), texts.size() + 1);
  EXPECT_EQ(back[0], (devserver::SqlRow{"-1", std::nullopt}));
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(back[i + 1][1], texts[i]) << "row " << i;

  // The length is explicit because construction from a plain literal would stop at the NUL and
  // leave only "before": 6 characters, the NUL and 5 more make 12.
  const std::string nul("before\0after", 12);
  const devserver::SqlParam bad[] = {std::int64_t{99}, std::string_view(nul)};
  EXPECT_THROW(c.CopyRows("hostile (n, t)", 2, bad), devserver::SqlError);
  // The connection goes on, and nothing of the refused row arrived.
  EXPECT_EQ(Count(c, "hostile"), static_cast<std::int64_t>(texts.size() + 1));

  // A batch's text fields travel the same way into beacons.
  auto store = devserver::OpenBeaconStore(postgres.Uri());
  ordered_json commons = Commons("hostile");
  commons["hostname"] = "host\twith\nbreaks\\N";
  store->StoreBatch(devserver::ParseBeaconBatch(Batch({{.event = texts[0] + texts[3] + texts[4], .record_num = 1}},
                                                      commons)),
                    NowMs());
  // This batch is the only one stored in this database, so the query needs no filter.
  EXPECT_EQ(c.Query("SELECT event, hostname FROM beacons"),
            (std::vector<devserver::SqlRow>{{texts[0] + texts[3] + texts[4], "host\twith\nbreaks\\N"}}));
}

TEST(PostgresStore, StoresBatchesRefusesBadOnesAndServesTheDashboard) {
  testsupport::PostgresServer postgres({"fsync=off"});
  if (!postgres.running()) GTEST_SKIP() << "no PostgreSQL for this test: " << postgres.whyNot();

  testsupport::TempDir dir;
  dir.Write("config.json", RunningDevServer::ReadFile(SourceDir() + "/assets/defaultConfig.json"));
  auto config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
  std::shared_ptr<devserver::BeaconStore> store = devserver::OpenBeaconStore(postgres.Uri());
  EXPECT_EQ(store->Describe(), "PostgreSQL " + postgres.Uri());
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();

  // Concurrent batches from several devices: the writers' pool and the
  // summary upserts meet on the same rows.
  constexpr int kClients = 6, kBatches = 5, kBeacons = 8;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server.port());
      for (int b = 0; b < kBatches; ++b) {
        std::vector<BeaconSpec> specs(kBeacons);
        for (int i = 0; i < kBeacons; ++i) {
          if (i == 0) specs[i] = {.event = "level.lost", .data = {{"level_num", 1}, {"score", 5}}};
          specs[i].record_num = b * kBeacons + i;
        }
        const auto r =
            client.Post("/p1", Batch(specs, Commons("pg-" + std::to_string(c), 1, "FR")), "application/json");
        if (r && r->status == 200) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, kClients * kBatches);

  devserver::PostgresConnection db(postgres.Uri());
  EXPECT_EQ(Count(db, "beacons"), kClients * kBatches * kBeacons);
  const auto row = db.Query("SELECT country, owner_company, run_num, data FROM beacons WHERE event = 'level.lost' LIMIT 1");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "FR");
  EXPECT_EQ(row[0][1], "zembra");
  EXPECT_EQ(row[0][2], "1");
  EXPECT_EQ(row[0][3], R"({"level_num":1,"score":5})");

  // A batch whose second beacon is broken leaves every table as it was.
  const std::vector<std::string> tables = {"beacons", "batches", "event_minutes", "event_counts",
                                           "experiment_devices", "device_runs", "score_counts"};
  std::vector<std::int64_t> before;
  for (const auto& t : tables) before.push_back(Count(db, t));
  ordered_json broken = BatchJson({Beacon({}), Beacon({})});
  broken["beacons"][1]["data"] = "{not json";
  httplib::Client client("127.0.0.1", server.port());
  EXPECT_EQ(client.Post("/p1", broken.dump(), "application/json")->status, 400);
  for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(Count(db, tables[i]), before[i]) << tables[i];

  const auto d = store->QueryDashboard(NowMs());
  EXPECT_EQ(d.totalBeacons, kClients * kBatches * kBeacons);
  EXPECT_EQ(d.totalDevices, kClients);
  ASSERT_EQ(d.scores.size(), 1u);
  EXPECT_EQ(d.scores[0].value, 5);
  EXPECT_EQ(d.scores[0].count, kClients * kBatches);
  ASSERT_EQ(d.experiments.size(), 1u);
  EXPECT_EQ(d.experiments[0].devices, kClients);
  ASSERT_EQ(client.Get("/brimple/config.json?device_id=pg&system=brimple&env=dev&app_version=1")->status, 200);
  EXPECT_EQ(store->ConfigRequests(5).at(0).requests, 1);
  server.Stop();
}

TEST(PostgresStore, HealthIs200WhileTheServerAnswersAnd503OnceItIsStopped) {
  auto postgres = std::make_unique<testsupport::PostgresServer>(std::vector<std::string>{"fsync=off"});
  if (!postgres->running()) GTEST_SKIP() << "no PostgreSQL for this test: " << postgres->whyNot();
  testsupport::TempDir dir;
  dir.Write("config.json", RunningDevServer::ReadFile(SourceDir() + "/assets/defaultConfig.json"));
  auto config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
  std::shared_ptr<devserver::BeaconStore> store = devserver::OpenBeaconStore(postgres->Uri());
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(std::chrono::seconds(10));
  const auto healthy = client.Get("/healthz");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->status, 200);
  postgres.reset();  // stops the server
  // The answer of the last probe may stand for a moment.
  const auto stopped = HealthOnceItIsNot(client, 200);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 503);
  server.Stop();
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Health checks asked by many clients at once, beside ingest, are answered
// from the connection the store keeps for them: the server sees no new
// connection, however many checks there are.
TEST(PostgresStore, HealthChecksBesideIngestOpenNoConnection) {
  testsupport::PostgresServer postgres({"fsync=off", "log_connections=on"});
  if (!postgres.running()) GTEST_SKIP() << "no PostgreSQL for this test: " << postgres.whyNot();
  testsupport::TempDir dir;
  dir.Write("config.json", RunningDevServer::ReadFile(SourceDir() + "/assets/defaultConfig.json"));
  auto config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
  std::shared_ptr<devserver::BeaconStore> store = devserver::OpenBeaconStore(postgres.Uri());
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();
  const std::size_t before = Occurrences(postgres.ServerLog(), "connection authorized");
  ASSERT_GT(before, 0u);
  std::atomic<int> healthy{0}, stored{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_read_timeout(std::chrono::seconds(30));
      for (int i = 0; i < 100; ++i) {
        if (t % 4 == 0) {
          const auto r = client.Post("/p1", Batch({{.record_num = i}}, Commons("health-" + std::to_string(t))),
                                     "application/json");
          stored += r && r->status == 200;
        } else {
          const auto r = client.Get("/healthz");
          healthy += r && r->status == 200;
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(healthy, 600);
  EXPECT_EQ(stored, 200);
  EXPECT_EQ(Occurrences(postgres.ServerLog(), "connection authorized"), before);
  server.Stop();
}

// Every pooled connection is broken by a restart of the server: the first
// read after it meets a broken connection, reconnects and is answered, and
// so is the first batch.
TEST(PostgresStore, TheFirstReadsAndWritesAfterARestartOfTheServerAreAnswered) {
  testsupport::PostgresServer postgres({"fsync=off"});
  if (!postgres.running()) GTEST_SKIP() << "no PostgreSQL for this test: " << postgres.whyNot();
  testsupport::TempDir dir;
  dir.Write("config.json", RunningDevServer::ReadFile(SourceDir() + "/assets/defaultConfig.json"));
  auto config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
  std::shared_ptr<devserver::BeaconStore> store = devserver::OpenBeaconStore(postgres.Uri());
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(std::chrono::seconds(30));
  ASSERT_EQ(client.Post("/p1", Batch({{.record_num = 1}}), "application/json")->status, 200);
  ASSERT_EQ(client.Get("/dashboard")->status, 200);
  ASSERT_EQ(client.Get("/api/experiments")->status, 200);
  for (const char* first : {"/dashboard", "/api/experiments"}) {
    SCOPED_TRACE(first);
    ASSERT_TRUE(postgres.Restart());
    const auto page = client.Get(first);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body;
  }
  ASSERT_TRUE(postgres.Restart());
  EXPECT_EQ(store->CountBeacons(), 1);
  ASSERT_TRUE(postgres.Restart());
  const auto stored = client.Post("/p1", Batch({{.record_num = 2}}), "application/json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200) << stored->body;
  const auto page = client.Get("/dashboard?part=main");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(R"(<b id="total">2</b>)"), std::string::npos);
  server.Stop();
}

// Two writers that lock two rows in opposite orders meet in a deadlock: the
// server undoes one of them, which says so by its SQLSTATE and is run again
// after a pause, so both commit.
TEST(PostgresTransactions, ADeadlockIsReadByItsCodeAndTheTransactionRunsAgain) {
  testsupport::PostgresServer postgres({"fsync=off", "deadlock_timeout=10ms"});
  if (!postgres.running()) GTEST_SKIP() << "no PostgreSQL for this test: " << postgres.whyNot();
  devserver::PostgresConnection setup(postgres.Uri());
  setup.ExecuteScript("CREATE TABLE pair (id BIGINT PRIMARY KEY, n BIGINT NOT NULL);"
                      "INSERT INTO pair VALUES (1, 0), (2, 0);");
  // Each writer locks its first row, waits until the other holds its own,
  // then asks for the other's: a deadlock on the first attempt, whatever
  // the timing.
  std::latch bothHoldOne(2);
  std::atomic<int> attempts{0};
  std::vector<std::string> states;
  std::mutex statesMutex;
  const auto writer = [&](std::int64_t first, std::int64_t second) {
    devserver::PostgresConnection c(postgres.Uri());
    bool firstAttempt = true;
    devserver::InWriteTransaction(c, [&](devserver::SqlConnection& w) {
      ++attempts;
      const devserver::SqlParam a[] = {first}, b[] = {second};
      w.Execute("UPDATE pair SET n = n + 1 WHERE id = ?", a);
      if (firstAttempt) {
        firstAttempt = false;
        bothHoldOne.arrive_and_wait();
      }
      try {
        w.Execute("UPDATE pair SET n = n + 1 WHERE id = ?", b);
      } catch (const devserver::SqlError& e) {
        std::lock_guard lock(statesMutex);
        states.push_back(e.sqlState + (e.retryable ? " retryable" : ""));
        throw;
      }
    });
  };
  std::thread one(writer, 1, 2), two(writer, 2, 1);
  one.join();
  two.join();
  EXPECT_EQ(states, std::vector<std::string>{"40P01 retryable"});
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(setup.Query("SELECT n FROM pair ORDER BY id"), (std::vector<devserver::SqlRow>{{"2"}, {"2"}}));

  // A script's error is read by its code too.
  try {
    setup.ExecuteScript("CREATE TABLE pair (id BIGINT)");
    ADD_FAILURE() << "a second table of one name was created";
  } catch (const devserver::SqlError& e) {
    EXPECT_EQ(e.sqlState, "42P07");  // duplicate_table
    EXPECT_FALSE(e.retryable);
  }
}

}  // namespace
}  // namespace devtest
