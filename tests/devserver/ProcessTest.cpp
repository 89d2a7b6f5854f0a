// brimple-devserver as a program: start-up errors, and a clean stop on
// SIGTERM and SIGINT with every accepted batch committed.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/ChildProcess.h"

namespace devtest {
namespace {

std::vector<std::string> DevServer(std::vector<std::string> args) {
  args.insert(args.begin(), DEVSERVER_EXE);
  return args;
}

TEST(DevServerProgram, StartUpErrorsSayWhatFailed) {
  testsupport::TempDir dir;
  dir.Write("bad.json", "{\"_version\":\"1.0\",\"x\":[[1]]}");
  const struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"--port", "-3"}, 2, "--port"},
      {{"--nonsense"}, 2, "--nonsense"},
      {{"--port", "0", "--config", (dir / "bad.json").string(), "--db", (dir / "a.sqlite").string()}, 1,
       "is not valid: Unsupported array type in config: Array"},
      {{"--port", "0", "--config", (dir / "none.json").string(), "--db", (dir / "a.sqlite").string()}, 1,
       "cannot read the settings document"},
      {{"--port", "0", "--bind", "203.0.113.9", "--dashboard-token-file", (dir / "token").string(), "--db",
        (dir / "a.sqlite").string()},
       1, "cannot listen on"},
      // Off loopback the dashboard needs a token; without one, no start.
      {{"--port", "0", "--bind", "0.0.0.0", "--db", (dir / "a.sqlite").string()}, 1, "needs a dashboard token"},
      {{"--port", "0", "--bind", "0.0.0.0", "--dashboard-token-file", (dir / "empty-token").string(), "--db",
        (dir / "a.sqlite").string()},
       1, "is empty"},
      {{"--port", "0", "--bind", "0.0.0.0", "--dashboard-token-file", (dir / "short-token").string(), "--db",
        (dir / "a.sqlite").string()},
       1, "at least 16 characters"},
  };
  dir.Write("token", "s3cret-of-the-studio\n");
  dir.Write("short-token", "s3cret\n");
  dir.Write("empty-token", "\n");
  for (const auto& c : cases) {
    ChildProcess p(DevServer(c.args));
    EXPECT_EQ(p.Wait(), c.code) << p.stderrText();
    EXPECT_NE(p.stderrText().find(c.says), std::string::npos) << p.stderrText();
  }
  ChildProcess help(DevServer({"--help"}), {}, true);
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.stdoutText().find("--db FILE|URI"), std::string::npos);
  EXPECT_NE(help.stdoutText().find("--reuse-port"), std::string::npos);
  ChildProcess valued(DevServer({"--reuse-port=yes"}));
  EXPECT_EQ(valued.Wait(), 2);
}

// The backend keeps its database in a folder of its own; one an earlier
// version left in the game's data folder is moved there (with its -wal, the
// only copy of its last commits) on the first start, and found there after.
TEST(DevServerProgram, ADatabaseInTheGamesFolderMovesToTheBackendsOwn) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "game");
  const std::string old = (dir / "game/devserver.sqlite").string();
  {
    auto store = devserver::OpenBeaconStore(old);
    store->StoreConfigRequest({NowMs(), "dev-1", "brimple", "dev", "0.1.0", "1.0.0"});
  }
  dir.Write("game/devserver.sqlite-wal", "");
  const std::vector<std::string> env = {"BRIMPLE_DATA_DIR=" + (dir / "game").string(),
                                        "BRIMPLE_DEVSERVER_DATA_DIR=" + (dir / "backend").string()};
  for (int start = 0; start < 2; ++start) {
    ChildProcess p(DevServer({"--port", "0"}), env);
    ASSERT_FALSE(p.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))").empty()) << p.stderrText();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.stderrText();
    // One line, on the first start only.
    EXPECT_EQ(p.stderrText().find("moved the database") != std::string::npos, start == 0) << p.stderrText();
  }
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_FALSE(std::filesystem::exists(old + "-wal"));
  auto moved = devserver::OpenBeaconStore((dir / "backend/devserver.sqlite").string());
  EXPECT_EQ(moved->QueryDashboard(NowMs()).configRequests.size(), 1u);
}

// A second backend on a port in use ends with one line, instead of sharing
// the connections unasked; with --reuse-port on both, both serve.
TEST(DevServerProgram, APortInUseIsExitOneUnlessBothShareIt) {
  testsupport::TempDir dir;
  const std::string db = (dir / "beacons.sqlite").string();
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "both with --reuse-port" : "neither with --reuse-port");
    std::vector<std::string> args = {"--port", "0", "--db", db};
    if (share) args.push_back("--reuse-port");
    ChildProcess first(DevServer(args));
    const std::string port = first.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
    ASSERT_FALSE(port.empty()) << first.stderrText();
    args[1] = port;
    ChildProcess second(DevServer(args));
    if (share) {
      EXPECT_FALSE(second.WaitForStderr("(listening on )").empty()) << second.stderrText();
      second.Signal(SIGTERM);
      EXPECT_EQ(second.Wait(), 0) << second.stderrText();
    } else {
      EXPECT_EQ(second.WaitAtMost(std::chrono::seconds(20)), 1);
      const std::string text = second.stderrText();
      const std::string expected = "cannot listen on 127.0.0.1:" + port + ": the port is in use";
      EXPECT_NE(text.find(expected), std::string::npos) << text;
      EXPECT_EQ(text.find("listening on"), std::string::npos) << text;
      // One line says why; the others are the start's own ("storing beacons in …").
      std::istringstream lines(text);
      int said = 0;
      for (std::string line; std::getline(lines, line);) said += line.rfind("[info] ", 0) != 0;
      EXPECT_EQ(said, 1) << text;
    }
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.stderrText();
  }
}

// Clients post without pause; the signal comes in the middle. Whatever the
// server answered 200 must be in the database once the program has ended.
void StopsCleanlyOn(int signal) {
  testsupport::TempDir dir;
  const std::string db = (dir / "beacons.sqlite").string();
  ChildProcess server(DevServer({"--port", "0", "--db", db}));
  const std::string port = server.WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_FALSE(port.empty()) << server.stderrText();

  constexpr int kClients = 4, kBeacons = 10;
  std::atomic<int> accepted{0};
  std::atomic<bool> refused{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", std::stoi(port));
      client.set_connection_timeout(std::chrono::seconds(2));
      for (int b = 0; b < 2000 && !refused; ++b) {
        std::vector<BeaconSpec> specs(kBeacons);
        for (int i = 0; i < kBeacons; ++i) specs[i].record_num = b * kBeacons + i;
        const auto r = client.Post("/p1", Batch(specs, Commons("d" + std::to_string(c))), "application/json");
        if (!r) {
          refused = true;  // the server has stopped listening
        } else if (r->status == 200) {
          ++accepted;
        }
      }
    });
  }
  while (accepted < 40 && !refused) std::this_thread::yield();
  server.Signal(signal);
  EXPECT_EQ(server.Wait(), 0) << server.stderrText();
  refused = true;
  for (auto& t : clients) t.join();

  const auto stored = TableCounts(db)["beacons"];
  // Every answered batch is there; at most the ones in flight at the signal
  // were stored without their answer reaching the client.
  EXPECT_GE(stored, accepted * kBeacons);
  EXPECT_LE(stored, (accepted + kClients) * kBeacons);
  EXPECT_NE(server.stderrText().find("stopped;"), std::string::npos);
}

TEST(DevServerProgram, StopsOnSigtermWithEveryAcceptedBatchCommitted) { StopsCleanlyOn(SIGTERM); }
TEST(DevServerProgram, StopsOnSigintWithEveryAcceptedBatchCommitted) { StopsCleanlyOn(SIGINT); }

}  // namespace
}  // namespace devtest
