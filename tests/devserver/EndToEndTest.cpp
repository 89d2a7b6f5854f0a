// The whole system on one machine: the devserver with a temporary database,
// and the game run twice against it as a player's install would be.
#include <gtest/gtest.h>

#include <regex>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/ChildProcess.h"

namespace devtest {
namespace {

TEST(EndToEnd, TwoGameRunsReachTheDatabaseWithTheirConfigExperimentsAndCountry) {
  testsupport::TempDir dir;
  // The shipped settings under a version of their own: beacons stamped with
  // it prove the game took its configuration from the devserver.
  auto settings = nlohmann::ordered_json::parse(RunningDevServer::ReadFile(SourceDir() + "/assets/defaultConfig.json"));
  settings["_version"] = "1.0.77";
  // An experiment of the test's own on one of the game's settings.
  settings["tap_sleep"] = {{"experimentName", "devserver_e2e"},
                           {"values", {{{"value", 0.2}, {"weight", 1}}, {{"value", 0.25}, {"weight", 1}}}}};
  dir.Write("config.json", settings.dump());
  const std::string db = (dir / "beacons.sqlite").string();

  ChildProcess server({DEVSERVER_EXE, "--port", "0", "--db", db, "--config", (dir / "config.json").string(),
                       "--country", "NZ"});
  const std::string port = server.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << server.stderrText();
  const std::string url = "http://127.0.0.1:" + port;

  for (int run = 1; run <= 2; ++run) {
    ChildProcess game({BRIMPLE_EXE, "--headless", "--autoplay", "--rounds", "2", "--data-dir",
                       (dir / "player").string(), "--config-url", url, "--logging-url", url, "--geo-url", url},
                      {}, /*captureStdout=*/true);
    ASSERT_EQ(game.WaitAtMost(std::chrono::seconds(120)), 0) << game.stderrText();
    const std::string rounds = game.stdoutText();
    EXPECT_EQ(std::count(rounds.begin(), rounds.end(), '\n'), 2) << rounds;
  }
  server.Signal(SIGTERM);
  ASSERT_EQ(server.Wait(), 0) << server.stderrText();
  EXPECT_EQ(server.stderrText().find("refused a beacon batch"), std::string::npos) << server.stderrText();

  const auto rows = QueryRows(db,
                              "SELECT run_num, record_num, event, data, config_ver, experiments, country, device_id"
                              " FROM beacons ORDER BY id");
  ASSERT_FALSE(rows.empty());
  std::map<std::string, std::vector<std::string>> eventsOfRun;  // run_num → "event level"
  std::set<std::string> devices, choices;
  // Each beacon names the arms in effect when it was recorded: a first run
  // starts on the shipped document's experiment and moves to the served one
  // when it arrives (and stays there); the second run starts on the served
  // one, from its cached copy.
  std::map<std::string, bool> servedSeen;  // run_num -> the served experiment appeared
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE("beacon " + std::to_string(i) + ": " + r[2] + " " + r[3]);
    // Record numbers run on without a gap, from one run into the next.
    EXPECT_EQ(std::stoll(r[1]), std::stoll(rows[0][1]) + static_cast<long long>(i));
    const auto experiments = nlohmann::json::parse(r[5].empty() ? "null" : r[5]);
    ASSERT_TRUE(experiments.is_object()) << r[5];
    const bool secondRun = r[0] != rows[0][0];
    if (experiments.contains("devserver_e2e")) {
      servedSeen[r[0]] = true;
      EXPECT_EQ(r[4], "1.0.77") << "the version of the document whose arms it names";
      EXPECT_FALSE(experiments.contains("tap_sleep_v1")) << "only the experiments of the settings in effect";
      choices.insert(experiments["devserver_e2e"].get<std::string>());
    } else {
      EXPECT_FALSE(secondRun) << "the second run starts on the served experiment";
      EXPECT_FALSE(servedSeen[r[0]]) << "once the served document is in effect, it stays";
      EXPECT_TRUE(experiments.contains("tap_sleep_v1")) << r[5];
      EXPECT_NE(r[4], "1.0.77") << "the shipped document's arms with the shipped document's version";
    }
    EXPECT_EQ(r[6], "NZ");
    devices.insert(r[7]);
    const auto data = nlohmann::json::parse(r[3]);
    const std::string level = data.contains("level_num") ? " " + data["level_num"].dump() : "";
    eventsOfRun[r[0]].push_back(r[2] + level);
  }
  EXPECT_EQ(devices.size(), 1u);  // one install, two runs
  // The install reports one value under the served experiment's name, in
  // both runs: the choice is remembered on the device. (Which value depends
  // on what the device remembered from the shipped document.)
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_FALSE(choices.begin()->empty());
  ASSERT_EQ(eventsOfRun.size(), 2u);
  const auto first = std::stoll(eventsOfRun.begin()->first);
  EXPECT_EQ(std::stoll(std::next(eventsOfRun.begin())->first), first + 1);
  for (const auto& [run, events] : eventsOfRun) {
    SCOPED_TRACE("run " + run);
    // Two rounds: each starts and is lost, at levels 1 and 2.
    for (const char* expected : {"level.start 1", "level.lost 1", "level.start 2", "level.lost 2"}) {
      EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << expected;
    }
    const auto lost = std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("level.lost", 0) == 0; });
    EXPECT_EQ(lost, 2);
  }
  // Both runs asked for their configuration, and were counted.
  const auto requests = QueryRows(db, "SELECT system, served_version FROM config_requests");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0][1], "1.0.77");
  EXPECT_FALSE(requests[0][0].empty());
}

}  // namespace
}  // namespace devtest
