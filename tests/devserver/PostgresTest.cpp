// The collector writing to a real PostgreSQL server started by the test.
#include <gtest/gtest.h>

#include <thread>

#include "tests/devserver/BatchFixture.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/PostgresConnection.h"

namespace devtest {
namespace {

std::int64_t Count(devserver::SqlConnection& c, const std::string& table) {
  // Table names are the test's own constants.
  const auto rows = c.Query("SELECT COUNT(*) FROM " + table);
  return std::stoll(*rows[0][0]);
}

TEST(PostgresStore, StoresBatchesRefusesBadOnesAndServesTheDashboard) {
  testsupport::PostgresServer postgres({"fsync=off"});
  if (!postgres.running()) GTEST_SKIP() << "no PostgreSQL for this test: " << postgres.whyNot();

  testsupport::TempDir dir;
  dir.Write("config.json", RunningDevServer::ReadFile(SourceDir() + "/assets/defaultConfig.json"));
  auto config = std::make_shared<devserver::ConfigDocument>(dir / "config.json");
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
  auto config = std::make_shared<devserver::ConfigDocument>(dir / "config.json");
  std::shared_ptr<devserver::BeaconStore> store = devserver::OpenBeaconStore(postgres->Uri());
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(std::chrono::seconds(10));
  const auto healthy = client.Get("/healthz");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->status, 200);
  postgres.reset();  // stops the server
  const auto stopped = client.Get("/healthz");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 503);
  server.Stop();
}

}  // namespace
}  // namespace devtest
