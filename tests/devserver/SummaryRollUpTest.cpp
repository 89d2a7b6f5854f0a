// The shared summaries kept by rolling up one pending row per batch, on
// SQLite and on PostgreSQL: concurrent posting to two collectors with
// duplicates mixed in, pending rows a stopped collector left behind, the
// lag behind the beacons, a read on one collector while another rolls up,
// and the upgrade of a database of the version before the roll-up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/EitherDatabase.h"
#include "tests/devserver/StoreChecks.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "tools/devserver/store/SqliteConnection.h"
#include "tools/devserver/store/StoreSchema.h"

namespace devtest {
namespace {

using RollUp = EitherDatabaseTest;

// Beacons `first` to `last` of a device's run, with arms that differ by
// device and scores that differ by record.
std::vector<BeaconSpec> Round(int device, std::int64_t first, std::int64_t last) {
  std::vector<BeaconSpec> specs;
  for (std::int64_t n = first; n <= last; ++n) {
    BeaconSpec s{.event = n % 3 ? "level.start" : "level.lost",
                 .data = n % 3 ? ordered_json{{"level_num", 1}} : ordered_json{{"level_num", 1}, {"score", n % 17}},
                 .record_num = n,
                 .session_num = 1 + n % 2,
                 .experiments = ordered_json{{"speed", std::to_string(device % 3)}, {"colour", n % 2 ? "red" : "blue"}},
                 .time_ms = NowMs() - 120'000 + n * 1000};
    specs.push_back(s);
  }
  return specs;
}

// Polls `done` until it holds or `limit` passes; answers whether it held.
template <class Done>
bool Within(std::chrono::milliseconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// 8 clients post to two collectors on one database: each its own devices'
// batches, half of them again to the other collector, overlapping ones.
// Every beacon counts once in every summary and in the readout.
TEST_P(RollUp, ConcurrentPostsToTwoCollectorsCountEachStoredBeaconOnce) {
  RunningDevServer first("XX", db), second("XX", db);
  constexpr int kClients = 8, kBatches = 6, kBeacons = 12;
  std::atomic<std::int64_t> stored{0}, duplicates{0}, posted{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto a = (c % 2 ? first : second).Client();
      auto b = (c % 2 ? second : first).Client();
      const auto post = [&](httplib::Client& to, const std::string& body) {
        const auto r = to.Post("/p1", body, "application/json");
        if (!r || r->status != 200) {
          ++refused;
          return;
        }
        const auto answer = nlohmann::json::parse(r->body);
        stored += answer["stored"].get<std::int64_t>();
        duplicates += answer["duplicates"].get<std::int64_t>();
      };
      for (int d = 0; d < 2; ++d) {
        const int device = c * 2 + d;
        for (int batch = 0; batch < kBatches; ++batch) {
          // Each batch overlaps the last one by two records.
          const std::int64_t from = 1 + batch * (kBeacons - 2);
          const std::string body = Batch(Round(device, from, from + kBeacons - 1), Commons("d" + std::to_string(device)));
          post(a, body);
          posted += kBeacons;
          if (batch % 2) {
            post(b, body);
            posted += kBeacons;
          }
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(refused, 0);
  const std::int64_t distinct = kClients * 2 * (kBatches * (kBeacons - 2) + 2);
  EXPECT_EQ(stored, distinct);
  EXPECT_EQ(stored + duplicates, posted);

  // Either collector's page shows the whole once it has rolled up.
  const auto figures = Figures(second.store->QueryDashboard(NowMs()));
  EXPECT_EQ(figures["beacons"], distinct);
  EXPECT_EQ(figures["duplicates"], duplicates.load());
  EXPECT_EQ(figures["devices"], kClients * 2);
  EXPECT_EQ(Figures(first.store->QueryDashboard(NowMs()))["beacons"], distinct);
  auto c = Connect();
  EXPECT_EQ(CountRows(*c, "pending_summaries"), 0);
  EXPECT_EQ(CountRows(*c, "beacons"), distinct);
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

// A collector that stored batches and stopped before rolling them up (as a
// killed one does) leaves pending rows; a running collector applies them,
// and its own new batches, without anyone reading the dashboard. (The lag
// is devserver_ingest_bench's rollup_lag_ms, meant to stay under 5 s.)
TEST_P(RollUp, PendingRowsOfAStoppedCollectorAndNewOnesAreRolledUpWithoutAReader) {
  {
    auto stopped = devserver::OpenBeaconStore(db, std::chrono::milliseconds(0));
    for (int d = 0; d < 3; ++d) {
      stopped->StoreBatch(devserver::ParseBeaconBatch(Batch(Round(d, 1, 9), Commons("gone-" + std::to_string(d)))),
                          NowMs());
    }
  }
  auto c = Connect();
  ASSERT_EQ(CountRows(*c, "pending_summaries"), 3);
  ASSERT_EQ(CountRows(*c, "event_counts"), 0);

  RunningDevServer running("XX", db);
  auto client = running.Client();
  const auto r = client.Post("/p1", Batch(Round(7, 1, 9), Commons("live")), "application/json");
  ASSERT_TRUE(r && r->status == 200);
  const auto posted = std::chrono::steady_clock::now();
  // Counted by the test from the tables themselves (the dashboard's read
  // would roll up on its own); the deadline only ends a roll-up that never comes.
  EXPECT_TRUE(Within(std::chrono::seconds(60), [&] {
    return CountRows(*c, "pending_summaries") == 0 &&
           Cell(c->Query("SELECT COALESCE(SUM(count), 0) FROM event_counts").at(0).at(0)) == 36;
  })) << "pending rows left: " << CountRows(*c, "pending_summaries");
  RecordProperty("lag_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - posted)
                                                .count()));
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

// One collector stores batches and rolls up all the time; another reads its
// dashboard after each: every batch acknowledged before the read is counted,
// also while the first one's roll-up holds the pending rows.
TEST_P(RollUp, AReadAfterAnAcknowledgedBatchCountsItWhateverCollectorRollsUp) {
  auto writer = devserver::OpenBeaconStore(db, std::chrono::milliseconds(1));
  auto reader = devserver::OpenBeaconStore(db, std::chrono::milliseconds(0));
  std::int64_t stored = 0;
  for (int i = 0; i < 150; ++i) {
    stored += writer->StoreBatch(devserver::ParseBeaconBatch(Batch(Round(i, 1, 4), Commons("w" + std::to_string(i)))),
                                 NowMs())
                  .stored;
    const auto seen = reader->QueryDashboard(NowMs()).totalBeacons;
    ASSERT_EQ(seen, stored) << "after batch " << i;
  }
}

// More pending rows than one roll-up transaction takes: the read before the
// page takes them all, slice after slice, and counts every batch.
TEST_P(RollUp, AReadAfterMorePendingRowsThanOneSliceCountsThemAll) {
  auto store = devserver::OpenBeaconStore(db, std::chrono::milliseconds(0));
  constexpr int kBatches = 2500;
  for (int i = 0; i < kBatches; ++i) {
    store->StoreBatch(devserver::ParseBeaconBatch(Batch({{.record_num = i}}, Commons("many"))), NowMs());
  }
  auto c = Connect();
  ASSERT_EQ(c->Query("SELECT COUNT(*) FROM pending_summaries")[0][0], std::to_string(kBatches));
  EXPECT_EQ(store->QueryDashboard(NowMs()).totalBeacons, kBatches);
  EXPECT_EQ(c->Query("SELECT COUNT(*) FROM pending_summaries")[0][0], "0");
}

}  // namespace

// The SQLite log is checkpointed and cut back often enough to stay under
// 8 MB, with every batch rolled up and read as it arrives.
TEST(SqliteLog, StaysUnder8MBWhileTensOfMegabytesAreStored) {
  testsupport::TempDir dir;
  const std::string db = (dir / "beacons.sqlite").string();
  auto store = devserver::OpenBeaconStore(db, std::chrono::milliseconds(1));
  const std::string filler(1000, 'x');
  std::uintmax_t largest = 0;
  std::int64_t record = 0;
  for (int b = 0; b < 150; ++b) {
    std::vector<BeaconSpec> specs(200);
    for (auto& s : specs) {
      s.record_num = record++;
      s.data = {{"note", filler}};
    }
    store->StoreBatch(devserver::ParseBeaconBatch(Batch(specs, Commons("wal"))), NowMs());
    if (b % 10 == 0) store->QueryDashboard(NowMs());
    std::error_code ec;
    largest = std::max(largest, std::filesystem::file_size(db + "-wal", ec));
  }
  EXPECT_GT(std::filesystem::file_size(db), std::uintmax_t{30} << 20);
  EXPECT_LT(largest, std::uintmax_t{8} << 20);
}

namespace {

// A database of the version before the roll-up and the counters (its
// tables and figures as that version left them) is upgraded at start: the
// devices and each arm's devices are counted once, by one of several
// collectors starting together, and the figures stay what they were.
TEST_P(RollUp, ADatabaseOfTheVersionBeforeIsUpgradedOnceWhenSeveralCollectorsStart) {
  nlohmann::ordered_json before;
  {
    auto store = devserver::OpenBeaconStore(db);
    for (int d = 0; d < 5; ++d) {
      for (int run = 1; run <= 2; ++run) {
        store->StoreBatch(devserver::ParseBeaconBatch(Batch(Round(d, run * 20, run * 20 + 7),
                                                            Commons("old-" + std::to_string(d), run))),
                          NowMs());
      }
    }
    before = Figures(store->QueryDashboard(NowMs()));
  }
  ASSERT_EQ(before["devices"], 5);
  {
    auto c = Connect();
    c->ExecuteScript(
        "DROP TABLE pending_summaries; DROP TABLE devices; DROP TABLE store_counts; DROP TABLE experiment_arm_devices;"
        " UPDATE schema_version SET version = 3;");
  }
  std::vector<std::unique_ptr<devserver::BeaconStore>> stores(3);
  std::vector<std::thread> starting;
  for (auto& s : stores) starting.emplace_back([&] { s = devserver::OpenBeaconStore(db); });
  for (auto& t : starting) t.join();
  for (auto& s : stores) {
    ASSERT_TRUE(s);
    EXPECT_EQ(Figures(s->QueryDashboard(NowMs())), before);
  }
  auto c = Connect();
  EXPECT_EQ(c->Query("SELECT version FROM schema_version"),
            (std::vector<devserver::SqlRow>{{std::to_string(devserver::kSchemaVersion)}}));
  ExpectSummariesCountEachStoredBeaconOnce(*c);
  // New devices and arms go on from the counted ones.
  stores[1]->StoreBatch(devserver::ParseBeaconBatch(Batch(Round(9, 1, 4), Commons("new"))), NowMs());
  EXPECT_EQ(stores[2]->QueryDashboard(NowMs()).totalDevices, 6);
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

INSTANTIATE_TEST_SUITE_P(Databases, RollUp, testing::Values(Database::SQLite, Database::PostgreSQL), DatabaseName);

}  // namespace
}  // namespace devtest
