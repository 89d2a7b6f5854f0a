// The key of a stored beacon (its installation's host name and its
// record_num) on SQLite and on PostgreSQL: retried and overlapping batches,
// the delivery figures, the upgrade of a database that kept duplicates, and
// a write that fails half way.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/EitherDatabase.h"
#include "tests/devserver/StoreChecks.h"
#include "tools/devserver/dashboard/DashboardPage.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "tools/devserver/store/SqliteConnection.h"

namespace devtest {
namespace {

std::string Answer(std::int64_t stored, std::int64_t duplicates) {
  return R"({"stored":)" + std::to_string(stored) + R"(,"duplicates":)" + std::to_string(duplicates) + "}";
}

class KeyedStore : public EitherDatabaseTest {
 protected:
  // Posts and answers the status and the body.
  static std::pair<int, std::string> Post(httplib::Client& client, const std::string& body) {
    const auto r = client.Post("/p1", body, "application/json");
    if (!r) return {0, httplib::to_string(r.error())};
    return {r->status, r->body};
  }
};

// Beacons `first` to `last` of one run, the same beacon for the same number
// in every batch (as a retry sends it): every fifth is a lost level scoring
// its record number.
std::vector<BeaconSpec> Records(std::int64_t first, std::int64_t last, std::int64_t baseMs) {
  std::vector<BeaconSpec> specs;
  for (std::int64_t n = first; n <= last; ++n) {
    BeaconSpec s{.record_num = n, .time_ms = baseMs + n * 1000};
    if (n % 5 == 3) {
      s.event = "level.lost";
      s.data = {{"level_num", 1}, {"score", n}};
    }
    specs.push_back(s);
  }
  return specs;
}

TEST_P(KeyedStore, ABatchPostedTwiceIsStoredOnceAndAnsweredWithItsDuplicates) {
  RunningDevServer dev("XX", db);
  auto client = dev.Client();
  const std::string batch = Batch({{.event = "app.open", .data = {{"sys_cpu", 8}}, .record_num = 1},
                                   {.event = "level.start", .data = {{"level_num", 1}}, .record_num = 2},
                                   {.event = "level.lost", .data = {{"level_num", 1}, {"score", 7}}, .record_num = 3},
                                   {.record_num = 4, .experiments = ordered_json{{"speed_1_2", "2"}}}});
  EXPECT_EQ(Post(client, batch), std::make_pair(200, Answer(4, 0)));
  const auto once = Figures(dev.store->QueryDashboard(NowMs()));
  EXPECT_EQ(Post(client, batch), std::make_pair(200, Answer(0, 4)));

  auto expected = once;
  expected["duplicates"] = 4;
  EXPECT_EQ(Figures(dev.store->QueryDashboard(NowMs())), expected);
  EXPECT_EQ(once["beacons"], 4);
  auto c = Connect();
  EXPECT_EQ(CountRows(*c, "beacons"), 4);
  EXPECT_EQ(CountRows(*c, "batches"), 2);  // both posts arrived
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

TEST_P(KeyedStore, OverlappingBatchesStoreOnlyTheirNewBeacons) {
  RunningDevServer dev("XX", db);
  auto client = dev.Client();
  const std::int64_t base = NowMs() - 30'000;
  const struct {
    const char* what;
    std::string body;
    std::string answer;
  } posts[] = {
      {"records 1-10", Batch(Records(1, 10, base), Commons("a")), Answer(10, 0)},
      {"records 6-15, half of them stored", Batch(Records(6, 15, base), Commons("a")), Answer(5, 5)},
      {"the same numbers from another installation", Batch(Records(1, 3, base), Commons("b")), Answer(3, 0)},
      {"a number twice in one batch",
       Batch({{.event = "first.copy", .record_num = 16}, {.event = "second.copy", .record_num = 16}, {.record_num = 17}},
             Commons("a")),
       Answer(2, 1)},
      {"a later run of the installation: its numbers go on from the last",
       Batch(Records(15, 18, base), Commons("a", 2)), Answer(1, 3)},
  };
  for (const auto& p : posts) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(Post(client, p.body), std::make_pair(200, p.answer));
  }
  const auto figures = Figures(dev.store->QueryDashboard(NowMs()));
  EXPECT_EQ(figures["beacons"], 21);
  EXPECT_EQ(figures["duplicates"], 9);
  // Record 3 of both installations, 8 and 13 of "a", 18 of its second run.
  EXPECT_EQ(figures["scores"], nlohmann::ordered_json::parse(R"({"3":2,"8":1,"13":1,"18":1})"));
  EXPECT_EQ(figures["events"]["first.copy"], 1);
  EXPECT_FALSE(figures["events"].contains("second.copy"));
  auto c = Connect();
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

// A batch's rows are written in slices: one of more beacons than a slice,
// overlapping stored ones on both sides of a slice's end, is stored whole
// and once.
TEST_P(KeyedStore, ABatchOfManySlicesIsStoredWholeAndOnce) {
  RunningDevServer dev("XX", db);
  auto client = dev.Client();
  const std::int64_t base = NowMs() - 3'000'000;
  EXPECT_EQ(Post(client, Batch(Records(990, 1010, base), Commons("big"))), std::make_pair(200, Answer(21, 0)));
  EXPECT_EQ(Post(client, Batch(Records(1, 2600, base), Commons("big"))), std::make_pair(200, Answer(2579, 21)));
  EXPECT_EQ(Post(client, Batch(Records(1, 2600, base), Commons("big"))), std::make_pair(200, Answer(0, 2600)));
  auto c = Connect();
  EXPECT_EQ(CountRows(*c, "beacons"), 2600);
  EXPECT_EQ(Figures(dev.store->QueryDashboard(NowMs()))["beacons"], 2600);
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

// A retry racing the post it repeats: on PostgreSQL the writers run in
// parallel, and the installation's lock makes them take turns.
TEST_P(KeyedStore, TheSameBatchFromSeveralClientsAtOnceIsStoredOnce) {
  RunningDevServer dev("XX", db);
  constexpr int kClients = 8, kRounds = 5, kBeacons = 20;
  const std::int64_t base = NowMs() - 60'000;
  std::vector<std::pair<int, std::string>> answers;
  std::mutex answersMutex;
  for (int round = 0; round < kRounds; ++round) {
    const std::string body = Batch(Records(round * kBeacons + 1, (round + 1) * kBeacons, base), Commons("racer"));
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        auto client = dev.Client();
        const auto answer = Post(client, body);
        std::lock_guard lock(answersMutex);
        answers.push_back(answer);
      });
    }
    for (auto& t : clients) t.join();
  }
  std::map<std::pair<int, std::string>, int> seen;
  for (const auto& a : answers) ++seen[a];
  EXPECT_EQ(seen, (std::map<std::pair<int, std::string>, int>{{{200, Answer(kBeacons, 0)}, kRounds},
                                                              {{200, Answer(0, kBeacons)}, kRounds * (kClients - 1)}}));
  const auto figures = Figures(dev.store->QueryDashboard(NowMs()));
  EXPECT_EQ(figures["beacons"], kRounds * kBeacons);
  EXPECT_EQ(figures["duplicates"], kRounds * (kClients - 1) * kBeacons);
  EXPECT_EQ(figures["missing"], 0);
  auto c = Connect();
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

TEST_P(KeyedStore, DeliveryHealthCountsLateBeaconsGapsAndReportedLosses) {
  RunningDevServer dev("XX", db);
  auto client = dev.Client();
  const std::int64_t sent = NowMs();
  const auto batch = [&](const std::string& installation, const std::vector<BeaconSpec>& specs) {
    std::vector<ordered_json> beacons;
    for (const auto& s : specs) beacons.push_back(Beacon(s));
    ordered_json doc = BatchJson(beacons, Commons(installation));
    doc["client_sending_time_ms"] = sent;
    return doc.dump();
  };
  const auto lost = [](std::int64_t record, const ordered_json& count, const char* reason) {
    return BeaconSpec{.event = "telemetry.lost", .data = {{"count", count}, {"reason", reason}}, .record_num = record};
  };
  // 59 s before the sending is on time, 61 s is late.
  const std::string first = batch("h", {{.record_num = 1, .time_ms = sent - 59'000},
                                        {.record_num = 2, .time_ms = sent - 61'000},
                                        {.record_num = 3, .time_ms = sent}});
  const struct {
    const char* what;
    std::string body;
    std::int64_t late, missing, gapped, duplicates, installations;
  } steps[] = {
      {"one late beacon", first, 1, 0, 0, 0, 1},
      {"6-8 after a gap of two, reporting 4 lost",
       batch("h", {{.record_num = 6}, {.record_num = 7}, lost(8, 4, "outbox_full")}), 1, 2, 1, 0, 1},
      {"a second installation with a gap of its own, and a report whose count is not a number",
       batch("k", {lost(1, 2, "refused"), lost(2, 1, "torn"), {.record_num = 5}, lost(6, "many", "refused")}), 1, 4,
       2, 0, 2},
      {"the first gap filled by late beacons",
       batch("h", {{.record_num = 4, .time_ms = sent - 120'000}, {.record_num = 5, .time_ms = sent - 120'000}}), 3, 2,
       1, 0, 2},
      {"the first batch again adds no lateness", first, 3, 2, 1, 3, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(Post(client, s.body).first, 200);
    const auto h = dev.store->QueryDashboard(NowMs()).health;
    EXPECT_EQ(h.late, s.late);
    EXPECT_EQ(h.missing, s.missing);
    EXPECT_EQ(h.gappedInstallations, s.gapped);
    EXPECT_EQ(h.duplicates, s.duplicates);
    EXPECT_EQ(h.installations, s.installations);
  }
  const auto d = dev.store->QueryDashboard(NowMs());
  ASSERT_EQ(d.health.lost.size(), 3u);
  EXPECT_EQ(d.health.lost[0].name, "outbox_full");
  EXPECT_EQ(d.health.lost[0].count, 4);
  EXPECT_EQ(d.health.lost[1].name, "refused");
  EXPECT_EQ(d.health.lost[1].count, 2);
  EXPECT_EQ(d.health.lost[2].name, "torn");
  EXPECT_EQ(d.health.lost[2].count, 1);
  ASSERT_EQ(d.health.latestGaps.size(), 1u);
  EXPECT_EQ(d.health.latestGaps[0].hostname, "Desktop__PC__k");
  EXPECT_EQ(d.health.latestGaps[0].first_record, 1);
  EXPECT_EQ(d.health.latestGaps[0].last_record, 6);
  EXPECT_EQ(d.health.latestGaps[0].beacons, 4);
  EXPECT_EQ(d.health.latestGaps[0].missing, 2);

  const std::string page = devserver::RenderDashboardMain(d);
  for (const char* shown : {R"(id="health-late">3<)", R"(id="health-duplicates">3<)", R"(id="health-lost">7<)",
                            R"(id="health-missing">2<)", R"(id="health-gapped">1<)", ">Desktop__PC__k<"}) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  }
  auto c = Connect();
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

// The fixture is an SQLite dump; on PostgreSQL its ids become serial columns.
std::string FixtureScript(bool postgres) {
  std::string sql = RunningDevServer::ReadFile(SourceDir() + "/tests/devserver/fixtures/unkeyed-beacons.sql");
  if (!postgres) return sql;
  for (std::size_t at; (at = sql.find("INTEGER PRIMARY KEY")) != std::string::npos;) {
    sql.replace(at, 19, "BIGSERIAL PRIMARY KEY");
  }
  return sql + "SELECT setval(pg_get_serial_sequence('beacons', 'id'), (SELECT MAX(id) FROM beacons));"
               "SELECT setval(pg_get_serial_sequence('batches', 'id'), (SELECT MAX(id) FROM batches));";
}

TEST_P(KeyedStore, AnOlderDatabaseWithDuplicatesGainsTheKeyOnItsNextStart) {
  {
    auto c = Connect();
    c->ExecuteScript(FixtureScript(postgres()));
    ASSERT_EQ(CountRows(*c, "beacons"), 16);
  }
  const auto expected = nlohmann::ordered_json::parse(R"({
    "beacons": 10, "devices": 2,
    "events": {"level.lost": 3, "app.keepalive": 2, "app.open": 2, "level.start": 2, "telemetry.lost": 1},
    "scores": {"4": 1, "7": 1, "9": 1}, "fps": {"58": 1, "60": 9},
    "experiments": {"tapsleep_v1=0.25": 1, "tapsleep_v1=0.3": 2},
    "device_beacons": {"old-2": [1, 1, 2], "old-1": [1, 2, 8]},
    "late": 2, "duplicates": 6, "installations": 2, "missing": 2, "gapped_installations": 1,
    "lost": {"outbox_full": 3}})");
  nlohmann::ordered_json upgraded;
  {
    RunningDevServer dev("XX", db);
    upgraded = Figures(dev.store->QueryDashboard(NowMs()));
    EXPECT_EQ(upgraded, expected);
    auto c = Connect();
    EXPECT_EQ(CountRows(*c, "beacons"), 10);
    // The earliest copy of each key stays; the later ones (rows 5-8, the
    // batch posted again, and 9-10, the overlap) are kept aside.
    EXPECT_EQ(c->Query("SELECT id FROM duplicate_beacons ORDER BY id"),
              (std::vector<devserver::SqlRow>{{"5"}, {"6"}, {"7"}, {"8"}, {"9"}, {"10"}}));
    ExpectSummariesCountEachStoredBeaconOnce(*c);

    // The key holds for what arrives now: the first batch once more, then
    // one of the two missing numbers.
    auto client = dev.Client();
    EXPECT_EQ(Post(client, Batch(Records(1, 4, 0), Commons("old-1"))), std::make_pair(200, Answer(0, 4)));
    EXPECT_EQ(Post(client, Batch(Records(7, 7, 0), Commons("old-1"))), std::make_pair(200, Answer(1, 0)));
    upgraded = Figures(dev.store->QueryDashboard(NowMs()));
    EXPECT_EQ(upgraded["duplicates"], 10);
    EXPECT_EQ(upgraded["missing"], 1);
    ExpectSummariesCountEachStoredBeaconOnce(*c);
  }
  // The next start finds the key in place and changes nothing.
  RunningDevServer again("XX", db);
  EXPECT_EQ(Figures(again.store->QueryDashboard(NowMs())), upgraded);
  auto c = Connect();
  EXPECT_EQ(CountRows(*c, "duplicate_beacons"), 6);
}

TEST_P(KeyedStore, AWriteFailingHalfWayStoresNothingAndTheNextBatchIsStored) {
  RunningDevServer dev("XX", db);
  auto client = dev.Client();
  client.set_keep_alive(true);
  const std::int64_t base = NowMs() - 60'000;
  ASSERT_EQ(Post(client, Batch(Records(1, 4, base), Commons("a"))), std::make_pair(200, Answer(4, 0)));

  // The store writes the batch row, the installation, the beacons and the
  // device's rows before its experiment partials; a score of 13 is refused
  // there. Nothing is left pending, so the roll-up changes nothing meanwhile.
  auto c = Connect();
  c->ExecuteScript(postgres() ? "ALTER TABLE readout_devices ADD CONSTRAINT planted_failure CHECK (score_sum <> 13)"
                              : "CREATE TRIGGER planted_failure BEFORE INSERT ON readout_devices"
                                " WHEN NEW.score_sum = 13 BEGIN SELECT RAISE(ABORT, 'planted failure'); END");
  dev.store->RollUp();
  const auto before = Snapshot(*c, postgres());
  const std::string failing = Batch({{.event = "app.open", .record_num = 1},
                                     {.record_num = 2},
                                     {.event = "level.lost", .data = {{"level_num", 2}, {"score", 13}}, .record_num = 3}},
                                    Commons("b"));
  const auto refused = Post(client, failing);
  EXPECT_EQ(refused.first, 500);
  EXPECT_TRUE(nlohmann::json::parse(refused.second, nullptr, false).contains("error")) << refused.second;
  EXPECT_EQ(Snapshot(*c, postgres()), before);

  // The same connection goes on: the next batch is stored, and once the
  // failure is gone the refused batch is stored whole, none of it taken
  // for a duplicate.
  EXPECT_EQ(Post(client, Batch(Records(5, 6, base), Commons("a"))), std::make_pair(200, Answer(2, 0)));
  c->ExecuteScript(postgres() ? "ALTER TABLE readout_devices DROP CONSTRAINT planted_failure"
                              : "DROP TRIGGER planted_failure");
  EXPECT_EQ(Post(client, failing), std::make_pair(200, Answer(3, 0)));
  EXPECT_EQ(dev.store->QueryDashboard(NowMs()).totalBeacons, 9);
  ExpectSummariesCountEachStoredBeaconOnce(*c);
}

// The dashboard lists the latest devices and counts the rest: the list is
// what summing every device's rows and taking the newest would give, with
// devices of many runs, a device seen again after the others, and ties.
TEST_P(KeyedStore, TheDeviceListIsTheLatestFiftyAndACountOfAll) {
  auto store = devserver::OpenBeaconStore(db);
  constexpr int kDevices = 70;
  const std::int64_t base = 1'700'000'000'000;
  for (int d = 0; d < kDevices; ++d) {
    const int runs = 1 + d % 4;
    for (int run = 1; run <= runs; ++run) {
      std::vector<BeaconSpec> specs;
      for (int k = 0; k < 3; ++k) {
        specs.push_back({.record_num = run * 10 + k, .session_num = 1 + k % 2, .time_ms = base});
      }
      // Pairs of devices share their last time, and the fifty split a pair:
      // ties are ordered by device.
      const std::int64_t seen = base + (d / 2) * 60'000 + run - runs;
      store->StoreBatch(devserver::ParseBeaconBatch(Batch(specs, Commons("d" + std::to_string(d), run))), seen);
    }
  }
  // One of the first devices comes back last.
  store->StoreBatch(devserver::ParseBeaconBatch(Batch({{.record_num = 99}}, Commons("d3", 9))), base + 99'000'000);

  const auto data = store->QueryDashboard(base + 100'000'000);
  EXPECT_EQ(data.totalDevices, kDevices);
  ASSERT_EQ(data.devices.size(), 50u);
  auto c = Connect();
  const auto expected = c->Query(
      "SELECT device_id, COUNT(DISTINCT run_num), COUNT(DISTINCT session_num), SUM(beacons), MAX(last_ms)"
      " FROM device_runs GROUP BY device_id ORDER BY MAX(last_ms) DESC, device_id LIMIT 50");
  ASSERT_EQ(expected.size(), 50u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("device " + std::to_string(i) + " in the list");
    const auto& v = data.devices[i];
    EXPECT_EQ(v.device_id, *expected[i][0]);
    EXPECT_EQ(v.runs, std::stoll(*expected[i][1]));
    EXPECT_EQ(v.sessions, std::stoll(*expected[i][2]));
    EXPECT_EQ(v.beacons, std::stoll(*expected[i][3]));
    EXPECT_EQ(v.last_ms, std::stoll(*expected[i][4]));
  }
  EXPECT_EQ(data.devices[0].runs, 5);  // d3: its four runs and the one it came back with
}

INSTANTIATE_TEST_SUITE_P(Databases, KeyedStore, testing::Values(Database::SQLite, Database::PostgreSQL), DatabaseName);

}  // namespace
}  // namespace devtest
