// The game's telemetry end to end: the real program, headless, against the
// three endpoints on a real server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TelemetryServer.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TempDir.h"

namespace {

using Json = nlohmann::ordered_json;

struct RunResult {
  int exitCode = -1;
  std::string output;
};

RunResult RunBrimple(const std::string& args, bool withLog = false) {
  const std::string command = std::string(BRIMPLE_EXE) + " " + args + (withLog ? " 2>&1" : " 2>/dev/null");
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) result.output += buffer;
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The child's wait status once it has ended; killed (and reported) when it
// is still running after a deadline far past any time the game may take.
int WaitForExit(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "brimple did not end";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// The shipped default document, as the configuration endpoint serves it.
std::string ShippedDocument() {
  std::ifstream in(std::string(std::getenv("BRIMPLE_SOURCE_DIR")) + "/assets/defaultConfig.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string EndpointArgs(const testsupport::TelemetryServer& server) {
  return " --config-url " + server.Url() + " --logging-url " + server.Url() + " --geo-url " + server.Url();
}

struct Received {
  Json beacon;
  Json common;
};

std::vector<Received> Stream(const testsupport::TelemetryServer& server) {
  std::vector<Received> out;
  for (const Json& post : server.Posts()) {
    for (const Json& beacon : post["beacons"]) {
      Json b = beacon;
      b["data_json"] = Json::parse(b["data"].get<std::string>());
      out.push_back({b, post["common"]});
    }
  }
  return out;
}

TEST(TelemetryRun, TwoHeadlessRunsReportEveryBeaconWithCountersThatCarryOn) {
  testsupport::TempDir dataDir;
  testsupport::TelemetryServer server;
  server.ServeConfig(ShippedDocument());
  const std::string args = "--headless --autoplay --rounds 2 --seed 7 --data-dir " + dataDir.path().string() +
                           EndpointArgs(server);
  for (int run = 0; run < 2; ++run) {
    const RunResult result = RunBrimple(args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }
  const std::vector<Received> stream = Stream(server);
  ASSERT_FALSE(stream.empty());

  // Record numbers run on without a gap over both runs; each run keeps its
  // number and its run id in every batch.
  std::vector<std::vector<Json>> runs(2);
  std::vector<std::string> runIds(2);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const Received& r = stream[i];
    EXPECT_EQ(r.beacon["record_num"], static_cast<int>(i)) << r.beacon["event"];
    const int runNum = r.common["run_num"];
    ASSERT_TRUE(runNum == 0 || runNum == 1);
    if (runIds[runNum].empty()) runIds[runNum] = r.common["run_id"];
    EXPECT_EQ(r.common["run_id"], runIds[runNum]);
    EXPECT_EQ(r.common["country"], "DE");
    EXPECT_FALSE(r.beacon["config_ver"].is_null());
    runs[runNum].push_back(r.beacon);
  }
  EXPECT_NE(runIds[0], runIds[1]);

  for (const auto& beacons : runs) {
    ASSERT_FALSE(beacons.empty());
    // The rounds' events in order, with their round numbers.
    std::vector<std::string> rounds;
    for (const Json& b : beacons) {
      const std::string event = b["event"];
      if (event.rfind("level.", 0) == 0) rounds.push_back(event + " " + b["data_json"]["level_num"].dump());
      if (event == "game.ready") rounds.push_back(event);
    }
    EXPECT_EQ(rounds, (std::vector<std::string>{"level.ready 1", "game.ready", "level.start 1", "level.lost 1",
                                                 "level.restart 1", "level.ready 2", "level.start 2",
                                                 "level.lost 2"}));
    // Each run opens with "app.open" and its 90 run properties, and ends with "app.close".
    EXPECT_EQ(beacons.front()["event"], "app.open");
    EXPECT_EQ(beacons.front()["data_json"].size(), 90u);
    EXPECT_EQ(beacons.front()["data_json"].begin().key(), "sys_batteryLevel");
    EXPECT_EQ(beacons.front()["data_json"]["app_isBatchMode"], true);
    EXPECT_EQ(beacons.back()["event"], "app.close");
  }
}

// The quit's flush gives up on an endpoint that never answers: the game
// ends while every post it made is still held unanswered, with one line on
// what became of those beacons: kept for the next start in a data folder
// that stays, lost with an auto-play run's throwaway folder, never both.
// (How long the quit takes is zembralib_telemetry_bench's BM_HeadlessRound.)
TEST(TelemetryRun, QuitEndsTheProcessWhenTheLoggingEndpointIsSilent) {
  for (const bool throwaway : {false, true}) {
    SCOPED_TRACE(throwaway ? "throwaway data folder" : "kept data folder");
    testsupport::TempDir dataDir;
    testsupport::TelemetryServer server;
    server.ServeConfig(ShippedDocument());
    server.HoldPosts(1000000);  // no post is answered while the test runs
    const RunResult result =
        RunBrimple("--headless --autoplay --rounds 1 --seed 7" +
                       (throwaway ? std::string() : " --data-dir " + dataDir.path().string()) + EndpointArgs(server),
                   /*withLog=*/true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(server.RawPosts().empty());
    EXPECT_EQ(server.AnsweredPosts(), 0u) << "the game waited for the endpoint's answer instead of giving up";
    const std::regex kept(R"(\[warning\] \d+ beacons not confirmed by the logging endpoint wait in the telemetry outbox for the next start\n)");
    const std::regex lost(R"(\[warning\] \d+ beacons not confirmed by the logging endpoint are lost with the throwaway data folder\n)");
    EXPECT_EQ(std::regex_search(result.output, kept), !throwaway) << result.output;
    EXPECT_EQ(std::regex_search(result.output, lost), throwaway) << result.output;
    EXPECT_EQ(result.output.find("next start") == std::string::npos, throwaway) << result.output;
    EXPECT_EQ(result.output.find("lost with") == std::string::npos, !throwaway) << result.output;
  }
}

// Quitting while https transfers are pending (a post held unanswered, the
// country lookup held too; or handshakes that keep failing against a plain
// server) ends the process normally: the transfers are cancelled and the
// threads joined before OpenSSL's exit handlers run. A crash there shows
// as a signal, not an exit status.
TEST(TelemetryRun, QuitWithPendingHttpsTransfersEndsTheProcessNormally) {
  testsupport::TestCertificate certificate;
  struct Case {
    const char* what;
    bool tls;
    int runs;
  };
  const Case cases[] = {{"a TLS server that holds every post and lookup", true, 2},
                        {"a plain server addressed as https", false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TelemetryServer server(c.tls ? &certificate : nullptr);
    server.ServeConfig(ShippedDocument());
    server.HoldPosts(1000000);
    server.HoldGeo(true);
    std::string https = server.Url();
    if (!c.tls) https.replace(0, 4, "https");
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      testsupport::TempDir dataDir;
      const RunResult result =
          RunBrimple("--headless --autoplay --rounds 1 --seed " + std::to_string(run) + " --data-dir " +
                     dataDir.path().string() + " --ca-file " + certificate.CertFile() + " --config-url " + https +
                     " --logging-url " + https + " --geo-url " + https);
      EXPECT_EQ(result.exitCode, 0) << "(-1: ended by a signal)";
    }
    if (c.tls) {
      EXPECT_FALSE(server.RawPosts().empty());  // a post was in flight at the quit
    }
    server.HoldGeo(false);
  }
}

TEST(TelemetryRun, AnEmptyLoggingEndpointTurnsTelemetryOff) {
  testsupport::TempDir dataDir;
  testsupport::TelemetryServer server;
  server.ServeConfig(ShippedDocument());
  const RunResult result = RunBrimple("--headless --autoplay --rounds 1 --seed 7 --data-dir " +
                                      dataDir.path().string() + " --config-url " + server.Url() +
                                      " --geo-url " + server.Url() + " --logging-url ''");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(server.RawPosts().empty());
}

TEST(TelemetryRun, SigtermQuitsThroughTheLibraryWithTheQueueSent) {
  testsupport::TempDir dataDir;
  testsupport::TelemetryServer server;
  server.ServeConfig(ShippedDocument());
  const std::string url = server.Url();
  std::fflush(nullptr);  // the child must not write out our buffers
  const pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    // Long enough that only the signal ends it.
    execl(BRIMPLE_EXE, BRIMPLE_EXE, "--headless", "--autoplay", "--seconds", "1000000", "--data-dir",
          dataDir.path().c_str(), "--config-url", url.c_str(), "--logging-url", url.c_str(), "--geo-url", url.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const bool posted = server.WaitForPosts(1, std::chrono::seconds(60));
  ::kill(child, SIGTERM);  // also when nothing came: the game must not outlive the test
  const int status = WaitForExit(child);
  ASSERT_TRUE(posted) << "no batch arrived before the signal";
  ASSERT_TRUE(WIFEXITED(status));  // a normal end, not the signal's default action
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Every beacon made before the end was posted: the record numbers have no gap.
  const std::vector<Received> stream = Stream(server);
  for (std::size_t i = 0; i < stream.size(); ++i) EXPECT_EQ(stream[i].beacon["record_num"], static_cast<int>(i));
}

}  // namespace
