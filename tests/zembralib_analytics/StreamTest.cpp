// The program's own telemetry stream: `brimple --headless --autoplay
// --rounds 2`, run twice against one loopback server for all three
// endpoints. Each run opens with "app.open" and its 90 run properties, the
// game's events follow with their round numbers, and "app.close" comes last;
// the second run continues the record numbers and counts as the next run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TelemetryServer.h"
#include "tests/support/TempDir.h"

namespace {

using Json = nlohmann::ordered_json;

int RunBrimple(const std::string& args) {
  const std::string command = std::string(BRIMPLE_EXE) + " " + args + " >/dev/null 2>&1";
  return WEXITSTATUS(std::system(command.c_str()));
}

TEST(TelemetryStream, TwoRunsOfTheProgramReportTheirWholeLife) {
  testsupport::TelemetryServer server;
  server.ServeConfig(R"({"_version":"2.0.0"})");
  server.AnswerGeoWith(R"({"cc":"NL"})");
  testsupport::TempDir data;
  const std::string args = "--headless --autoplay --rounds 2 --seed 11 --data-dir " + data.path().string() +
                           " --config-url " + server.Url() + " --logging-url " + server.Url() + " --geo-url " +
                           server.Url();
  ASSERT_EQ(RunBrimple(args), 0);
  const std::size_t firstRunBeacons = server.Beacons().size();
  ASSERT_EQ(RunBrimple(args), 0);

  const std::vector<Json> all = server.Beacons();
  const std::vector<Json> runs[2] = {std::vector<Json>(all.begin(), all.begin() + firstRunBeacons),
                                     std::vector<Json>(all.begin() + firstRunBeacons, all.end())};
  int expectedRecord = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::vector<Json>& beacons = runs[run];
    ASSERT_GE(beacons.size(), 2u);
    EXPECT_EQ(beacons.front()["event"], "app.open");
    EXPECT_EQ(beacons.front()["data_json"].size(), 90u);
    EXPECT_EQ(beacons.front()["data_json"].begin().key(), "sys_batteryLevel");
    EXPECT_EQ(beacons.front()["data_json"]["app_isBatchMode"], true);
    EXPECT_EQ(beacons.back()["event"], "app.close");

    std::vector<std::string> game;
    for (const Json& b : beacons) {
      EXPECT_EQ(b["record_num"], expectedRecord++);
      const std::string event = b["event"];
      if (event == "level.ready" || event == "game.ready" || event == "level.start" || event == "level.lost" ||
          event == "level.restart") {
        game.push_back(b["data_json"].contains("level_num") ? event + " " + b["data_json"]["level_num"].dump()
                                                              : event);
      }
    }
    EXPECT_EQ(game, (std::vector<std::string>{"level.ready 1", "game.ready", "level.start 1", "level.lost 1",
                                              "level.restart 1", "level.ready 2", "level.start 2", "level.lost 2"}));
  }
  // Each post carries the commons of its run.
  const std::vector<Json> posts = server.Posts();
  EXPECT_EQ(posts.front()["common"]["run_num"], 0);
  EXPECT_EQ(posts.back()["common"]["run_num"], 1);
}

}  // namespace
