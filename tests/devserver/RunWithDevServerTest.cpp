// `make run`'s path (scripts/run-with-devserver): the game played against a
// backend the script starts and stops, or against one already running; quit
// signals that let the game send its last beacons before the backend stops;
// and runs that play nothing, which start no backend.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/ChildProcess.h"
#include "tests/support/LoopbackPort.h"

namespace devtest {
namespace {

// The script as `make run` starts it: in a process group of its own, as a
// terminal's foreground job is, and with no endpoint variables set, so the
// game's endpoints are the ones the script gives it (those of the backend
// on the test's port).
ChildProcess StartScript(int port, const testsupport::TempDir& data, const std::vector<std::string>& gameArgs,
                         std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {"/usr/bin/setsid", "/usr/bin/env", "-u", "BRIMPLE_CONFIG_URL",
                                   "-u", "BRIMPLE_LOGGING_URL", "-u", "BRIMPLE_GEO_URL",
                                   SourceDir() + "/scripts/run-with-devserver", BRIMPLE_BUILD_DIR};
  argv.insert(argv.end(), gameArgs.begin(), gameArgs.end());
  env.push_back("BRIMPLE_DEVSERVER_PORT=" + std::to_string(port));
  env.push_back("BRIMPLE_DATA_DIR=" + data.path().string());
  env.push_back("BRIMPLE_DEVSERVER_DATA_DIR=" + data.path().string());
  return ChildProcess(argv, env, /*captureStdout=*/true);
}

// Runs the script as `make run ARGS="--headless --autoplay --rounds 2"` does.
struct Played {
  int code;
  std::string out, err;
};
Played PlayTwoRounds(int port, const testsupport::TempDir& data) {
  ChildProcess run = StartScript(port, data, {"--headless", "--autoplay", "--rounds", "2"});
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

std::int64_t Count(const std::string& db, const std::string& event) {
  return std::stoll(QueryRows(db, "SELECT COUNT(*) FROM beacons WHERE event = '" + event + "'").at(0).at(0));
}

std::int64_t LostLevels(const std::string& db) { return Count(db, "level.lost"); }

TEST(RunWithDevServer, StartsTheBackendForTheGameAndStopsItAfterwards) {
  testsupport::TempDir data;
  const auto held = testsupport::LoopbackPort::ForAListener();  // the backend the script starts listens there
  const int port = held.port();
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

// Help, the version and a command line the game refuses are the game's answer
// alone: no backend is started for them, and the answer is the game's own.
TEST(RunWithDevServer, RunsThatPlayNothingStartNoBackend) {
  struct Case {
    std::vector<std::string> args, env;
    int code;
    std::string out, err;  // the start of each
  };
  const Case cases[] = {
      {{"--help"}, {}, 0, "Usage: brimple", ""},
      {{"--version"}, {}, 0, "brimple ", ""},
      {{"--headless", "--dry-run"}, {}, 0, "", ""},
      {{"--headless", "--rounds", "0"}, {}, 2, "", "brimple: option --rounds: '0' must be at least 1\n"},
      {{"--headless", "--frame-log", "/proc/brimple-cannot-be-here/f.csv"}, {}, 2, "", "brimple: option --frame-log"},
      {{"--headless"}, {"BRIMPLE_GEO_URL=not a url"}, 2, "", "brimple: BRIMPLE_GEO_URL: 'not a url'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    testsupport::TempDir data;
    const auto held = testsupport::LoopbackPort::ForAListener();
    const int port = held.port();
    // Not StartScript: it clears the endpoint variables this table sets.
    std::vector<std::string> argv = {SourceDir() + "/scripts/run-with-devserver", BRIMPLE_BUILD_DIR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = c.env;
    env.push_back("BRIMPLE_DEVSERVER_PORT=" + std::to_string(port));
    env.push_back("BRIMPLE_DATA_DIR=" + data.path().string());
  env.push_back("BRIMPLE_DEVSERVER_DATA_DIR=" + data.path().string());
    ChildProcess run(argv, env, /*captureStdout=*/true);
    EXPECT_EQ(run.WaitAtMost(std::chrono::seconds(30)), c.code);
    EXPECT_EQ(run.stdoutText().rfind(c.out, 0), 0u) << run.stdoutText();
    EXPECT_EQ(run.stderrText().rfind(c.err, 0), 0u) << run.stderrText();
    EXPECT_EQ(run.stderrText().find("backend"), std::string::npos) << run.stderrText();
    EXPECT_FALSE(std::filesystem::exists(data / "devserver.log"));
  }
  // The whole of the game's help, unchanged.
  testsupport::TempDir data;
  ChildProcess direct({BRIMPLE_BUILD_DIR "/app/brimple", "--help"}, {}, true);
  direct.Wait();
  ChildProcess script({SourceDir() + "/scripts/run-with-devserver", BRIMPLE_BUILD_DIR, "--help"},
                      {"BRIMPLE_DATA_DIR=" + data.path().string(), "BRIMPLE_DEVSERVER_DATA_DIR=" + data.path().string()}, true);
  script.Wait();
  EXPECT_EQ(script.stdoutText(), direct.stdoutText());

  ChildProcess badPort({SourceDir() + "/scripts/run-with-devserver", BRIMPLE_BUILD_DIR, "--headless"},
                       {"BRIMPLE_DEVSERVER_PORT=80a", "BRIMPLE_DATA_DIR=" + data.path().string(), "BRIMPLE_DEVSERVER_DATA_DIR=" + data.path().string()}, true);
  EXPECT_EQ(badPort.Wait(), 2);
  EXPECT_EQ(badPort.stderrText(), "brimple: BRIMPLE_DEVSERVER_PORT: '80a' is not a port (0 for a free one, or 1 to 65535)\n");
}

// The processes whose command line holds every one of `parts` (whole
// arguments), for signalling the ones a test started through the script.
std::vector<pid_t> ProcessesWith(const std::vector<std::string>& parts) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline = std::string(1, '\0') +
                                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool all = true;
    for (const std::string& part : parts) {
      const bool whole = cmdline.find('\0' + part + '\0') != std::string::npos;
      const bool tail = part.front() == '/' && cmdline.find(part + '\0') != std::string::npos;
      all = all && (whole || tail);
    }
    if (all) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// A logging endpoint that takes connections and never answers: a game's
// final flush to it waits until its time budget runs out.
class HangingEndpoint {
 public:
  HangingEndpoint() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~HangingEndpoint() { ::close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/p1"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A terminal's Ctrl-C reaches the whole foreground group, a process manager
// may signal the group or the script alone, and some senders repeat
// themselves. Each time the game quits as Esc would (its final flush sends
// "app.close"), the backend the script started is stopped only after it, and
// only a second Ctrl-C cuts the flush short.
TEST(RunWithDevServer, QuitSignalsLetTheGameSendItsLastBeaconsBeforeTheBackendStops) {
  struct Case {
    const char* name;
    int signal;
    std::vector<bool> toTheGroup;  // one entry per delivery
    bool flushWaits;               // the logging endpoint never answers
    int code;
  };
  const Case cases[] = {
      {"Ctrl-C in the terminal", SIGINT, {true}, false, 0},
      {"SIGTERM to the script", SIGTERM, {false}, false, 0},
      {"SIGTERM to the group, then to the script while the flush waits", SIGTERM, {true, false}, true, 0},
      {"Ctrl-C twice while the flush waits", SIGINT, {true, true}, true, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir data;
    const auto held = testsupport::LoopbackPort::ForAListener();
    const int port = held.port();
    HangingEndpoint hanging;
    const std::string gameData = (data / "game").string();
    // Long enough that only a signal ends it.
    std::vector<std::string> args = {"--headless", "--autoplay", "--seconds", "100000", "--data-dir", gameData};
    if (c.flushWaits) args.insert(args.end(), {"--logging-url", hanging.Url()});
    ChildProcess run = StartScript(port, data, args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.stdoutText().find("\"round\"") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(run.stdoutText().find("\"round\""), std::string::npos) << run.stderrText();
    const auto scripts = ProcessesWith({"/scripts/run-with-devserver", gameData});
    ASSERT_EQ(scripts.size(), 1u);
    for (std::size_t i = 0; i < c.toTheGroup.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the game is flushing by now
      // The script leads a group of its own (setsid): -pid is that group.
      ::kill(c.toTheGroup[i] ? -scripts[0] : scripts[0], c.signal);
    }
    const int code = run.WaitAtMost(std::chrono::seconds(60));
    // A script that lost its game must not leave it playing after the test.
    for (const pid_t game : ProcessesWith({"/app/brimple", gameData})) ::kill(game, SIGKILL);
    EXPECT_EQ(code, c.code) << run.stderrText();
    if (!c.flushWaits) {
      EXPECT_EQ(Count((data / "devserver.sqlite").string(), "app.close"), 1) << data.Read("devserver.log");
    }
    EXPECT_FALSE(Answers(port));
  }
}

// scripts/simulate-installs against a backend the test runs: every
// installation draws its own arm, is read in the readout, and leaves no
// folder behind once its beacons are confirmed.
TEST(SimulateInstalls, PlaysFreshInstallationsIntoTheReadoutAndRemovesTheirFolders) {
  RunningDevServer dev;
  testsupport::TempDir scratch;
  ChildProcess run({SourceDir() + "/scripts/simulate-installs", "6", BRIMPLE_BUILD_DIR},
                   {"BRIMPLE_DEVSERVER_PORT=" + std::to_string(dev.server->port()),
                    "TMPDIR=" + scratch.path().string(), "SIMULATE_JOBS=3"},
                   /*captureStdout=*/true);
  ASSERT_EQ(run.WaitAtMost(std::chrono::seconds(120)), 0) << run.stderrText();
  EXPECT_NE(run.stderrText().find("6 of 6 installations played and delivered"), std::string::npos)
      << run.stderrText();
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "a delivered installation kept its folder";

  auto client = dev.Client();
  const auto res = client.Get("/api/experiments");
  ASSERT_TRUE(res);
  const ordered_json readout = ordered_json::parse(res->body);
  std::int64_t devices = 0, rounds = 0;
  for (const auto& e : readout["experiments"]) {
    if (e["name"] != "tap_sleep_v1") continue;
    devices -= e["devices_in_several_arms"].get<std::int64_t>();
    for (const auto& a : e["arms"]) {
      devices += a["devices"].get<std::int64_t>();
      if (a["devices"] > 0) rounds += a["metrics"]["rounds_per_device"]["value"].get<double>() > 0;
    }
  }
  EXPECT_EQ(devices, 6) << res->body;
  EXPECT_GT(rounds, 0) << res->body;

  // A backend that is not there is said so, and nothing is played.
  const auto nothing = testsupport::LoopbackPort::Closed();
  const int closed = nothing.port();
  ChildProcess none({SourceDir() + "/scripts/simulate-installs", "1", BRIMPLE_BUILD_DIR},
                    {"BRIMPLE_DEVSERVER_PORT=" + std::to_string(closed), "TMPDIR=" + scratch.path().string()}, true);
  EXPECT_EQ(none.WaitAtMost(std::chrono::seconds(30)), 1);
  EXPECT_NE(none.stderrText().find("no backend listens on 127.0.0.1:" + std::to_string(closed)), std::string::npos);
}

// A backend that refuses every batch: the beacons stay in the outbox, so
// the installation's folder is kept and named, and the script fails.
TEST(SimulateInstalls, KeepsTheFolderOfAnInstallationWhoseBeaconsWereNotConfirmed) {
  httplib::Server refusing;
  refusing.Post("/p1", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(R"({"error":"not now"})", "application/json");
  });
  const int port = refusing.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { refusing.listen_after_bind(); });
  while (!refusing.is_running()) std::this_thread::yield();

  testsupport::TempDir scratch;
  ChildProcess run({SourceDir() + "/scripts/simulate-installs", "1", BRIMPLE_BUILD_DIR},
                   {"BRIMPLE_DEVSERVER_PORT=" + std::to_string(port), "TMPDIR=" + scratch.path().string()}, true);
  EXPECT_EQ(run.WaitAtMost(std::chrono::seconds(60)), 1) << run.stderrText();
  refusing.stop();
  serving.join();
  EXPECT_NE(run.stderrText().find("kept its undelivered beacons in " + scratch.path().string()), std::string::npos)
      << run.stderrText();
  EXPECT_FALSE(std::filesystem::is_empty(scratch.path()));
}

}  // namespace
}  // namespace devtest
