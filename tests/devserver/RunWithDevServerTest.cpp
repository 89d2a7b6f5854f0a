// `make run`'s path (scripts/run-with-devserver): the game played against a
// backend the script starts and stops, or against one already running.
#include <gtest/gtest.h>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/ChildProcess.h"
#include "tests/support/FreePort.h"

namespace devtest {
namespace {

bool Answers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(2));
  const auto r = client.Get("/");
  return r && r->status == 200;
}

// Runs the script as `make run ARGS="--headless --autoplay --rounds 2"` does.
struct Played {
  int code;
  std::string out, err;
};
Played PlayTwoRounds(int port, const testsupport::TempDir& data) {
  ChildProcess run({SourceDir() + "/scripts/run-with-devserver", BRIMPLE_BUILD_DIR, "--headless", "--autoplay",
                    "--rounds", "2"},
                   {"BRIMPLE_DEVSERVER_PORT=" + std::to_string(port), "BRIMPLE_DATA_DIR=" + data.path().string(),
                    "BRIMPLE_CONFIG_URL=", "BRIMPLE_LOGGING_URL=", "BRIMPLE_GEO_URL="},
                   /*captureStdout=*/true);
  const int code = run.WaitAtMost(std::chrono::seconds(120));
  return {code, run.stdoutText(), run.stderrText()};
}

void ExpectOnlyTheRoundLines(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  int rounds = 0;
  while (std::getline(lines, line)) {
    const auto round = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(round.is_object() && round.contains("round")) << line;
    ++rounds;
  }
  EXPECT_EQ(rounds, 2) << out;
}

std::int64_t LostLevels(const std::string& db) {
  return std::stoll(QueryRows(db, "SELECT COUNT(*) FROM beacons WHERE event = 'level.lost'").at(0).at(0));
}

TEST(RunWithDevServer, StartsTheBackendForTheGameAndStopsItAfterwards) {
  testsupport::TempDir data;
  const int port = testsupport::FreeLoopbackPort();
  const Played played = PlayTwoRounds(port, data);
  ASSERT_EQ(played.code, 0) << played.err;
  ExpectOnlyTheRoundLines(played.out);
  EXPECT_NE(played.err.find("dashboard at http://127.0.0.1:" + std::to_string(port) + "/dashboard"), std::string::npos)
      << played.err;
  // The backend's log went to the data folder, and its database holds the run.
  EXPECT_NE(data.Read("devserver.log").find("listening on"), std::string::npos);
  EXPECT_EQ(played.err.find("listening on"), std::string::npos);
  EXPECT_EQ(LostLevels((data / "devserver.sqlite").string()), 2);
  EXPECT_FALSE(Answers(port));  // stopped with the game
}

TEST(RunWithDevServer, UsesABackendAlreadyRunningAndLeavesItRunning) {
  testsupport::TempDir dir, data;
  const std::string db = (dir / "beacons.sqlite").string();
  ChildProcess server({DEVSERVER_EXE, "--port", "0", "--db", db});
  const std::string port = server.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << server.stderrText();

  const Played played = PlayTwoRounds(std::stoi(port), data);
  ASSERT_EQ(played.code, 0) << played.err;
  ExpectOnlyTheRoundLines(played.out);
  EXPECT_NE(played.err.find("using the backend already listening"), std::string::npos) << played.err;
  EXPECT_TRUE(Answers(std::stoi(port)));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(LostLevels(db), 2);
  EXPECT_FALSE(std::filesystem::exists(data / "devserver.sqlite"));
}

}  // namespace
}  // namespace devtest
