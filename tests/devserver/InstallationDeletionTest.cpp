// Deleting one installation on request (DELETE /api/installations/<hostname>)
// on SQLite and on PostgreSQL: its rows go, and every summary and the
// experiment readout read as if it had never posted.
#include <gtest/gtest.h>

#include <string>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/EitherDatabase.h"
#include "tests/devserver/StoreChecks.h"
#include "tools/devserver/readout/ExperimentReadout.h"

namespace devtest {
namespace {

class InstallationDeletion : public EitherDatabaseTest {};

// A device's batch with what every summary counts: lost rounds with scores,
// frame rates, two arms of one experiment, a loss report and a gap.
std::string FullBatch(const ordered_json& commons, std::int64_t baseMs) {
  return Batch({{.event = "app.open", .record_num = 1, .time_ms = baseMs},
                {.event = "level.lost", .data = {{"level_num", 1}, {"score", 40}}, .record_num = 2, .time_ms = baseMs + 1},
                {.event = "level.lost",
                 .data = {{"level_num", 2}, {"score", 75}},
                 .record_num = 3,
                 .session_num = 2,
                 .experiments = ordered_json{{"tapsleep_v1", "0.5"}},
                 .time_ms = baseMs + 90'000},
                {.event = "telemetry.lost", .data = {{"count", 3}, {"reason", "exit"}}, .record_num = 6,
                 .time_ms = baseMs + 90'001}},
               commons);
}

TEST_P(InstallationDeletion, TheStoreReadsAsIfTheInstallationHadNeverPosted) {
  RunningDevServer dev("XX", db);
  auto client = dev.Client();
  const std::int64_t base = NowMs() - 120'000;
  ASSERT_EQ(client.Post("/p1", FullBatch(Commons("kept"), base), "application/json")->status, 200);
  dev.store->RollUp();
  const auto withoutIt = Figures(dev.store->QueryDashboard(NowMs()));
  const auto readoutWithoutIt = ExperimentReadoutJson(BuildExperimentReadout(dev.store->ExperimentAggregates(), {}));

  // The installation to delete shares the kept one's events, minutes,
  // scores, arms and loss reasons; its host name needs escaping in the path.
  const std::string hostname = "Desktop__x86_64 PC/2__gone";
  ordered_json commons = Commons("gone");
  commons["hostname"] = hostname;
  ASSERT_EQ(client.Post("/p1", FullBatch(commons, base), "application/json")->status, 200);
  ASSERT_NE(Figures(dev.store->QueryDashboard(NowMs())), withoutIt);

  client.set_url_encode(false);
  const std::string path = "/api/installations/Desktop__x86_64%20PC%2F2__gone";
  const auto deleted = client.Delete(path);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200) << deleted->body;
  EXPECT_EQ(nlohmann::json::parse(deleted->body)["deleted_beacons"], 4);
  EXPECT_EQ(client.Delete(path)->status, 404);
  EXPECT_EQ(client.Get(path)->status, 405);

  EXPECT_EQ(Figures(dev.store->QueryDashboard(NowMs())), withoutIt);
  EXPECT_EQ(ExperimentReadoutJson(BuildExperimentReadout(dev.store->ExperimentAggregates(), {})), readoutWithoutIt);
  auto c = Connect();
  ExpectSummariesCountEachStoredBeaconOnce(*c);
  for (const char* table : {"beacons", "batches", "device_runs", "devices", "experiment_devices", "readout_devices",
                            "readout_runs"}) {
    SCOPED_TRACE(table);
    const auto rows = c->Query(std::string("SELECT COUNT(*) FROM ") + table + " WHERE device_id = 'gone'");
    EXPECT_EQ(Cell(rows[0][0]), 0);
  }
  EXPECT_EQ(CountRows(*c, "installations"), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, InstallationDeletion, testing::Values(Database::SQLite, Database::PostgreSQL),
                         DatabaseName);

}  // namespace
}  // namespace devtest
