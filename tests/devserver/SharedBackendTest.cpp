// `make run` beside another `make run`: runs on one port share the backend
// the first one started, and the last one out stops it; port 0 gives a run a
// backend of its own. And Ctrl-C in a terminal: it reaches the game (or the
// backend of `make devserver`) alone, so make ends quietly with its status.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/ChildProcess.h"
#include "tests/support/LoopbackPort.h"

namespace devtest {
namespace {

// A game that plays on until it is told to quit: nobody taps, so it sends
// next to nothing meanwhile.
const std::vector<std::string> kPlayOn = {"--headless", "--seconds", "100000000"};

std::unique_ptr<ChildProcess> StartGame(int port, const testsupport::TempDir& data,
                                        const std::vector<std::string>& gameArgs) {
  std::vector<std::string> argv = {"/usr/bin/setsid", "/usr/bin/env", "-u", "BRIMPLE_CONFIG_URL",
                                   "-u", "BRIMPLE_LOGGING_URL", "-u", "BRIMPLE_GEO_URL",
                                   SourceDir() + "/scripts/run-with-devserver", BRIMPLE_BUILD_DIR};
  argv.insert(argv.end(), gameArgs.begin(), gameArgs.end());
  return std::make_unique<ChildProcess>(
      argv, std::vector<std::string>{"BRIMPLE_DEVSERVER_PORT=" + std::to_string(port), "BRIMPLE_DATA_DIR=" + data.path().string(), "BRIMPLE_DEVSERVER_DATA_DIR=" + data.path().string()},
      /*captureStdout=*/true);
}

std::int64_t Closes(const testsupport::TempDir& data) {
  return std::stoll(
      QueryRows((data / "devserver.sqlite").string(), "SELECT COUNT(*) FROM beacons WHERE event = 'app.close'").at(0).at(0));
}

TEST(SharedBackend, TwoRunsShareOneBackendAndTheLastOneOutStopsIt) {
  testsupport::TempDir data;
  // The backend the first run starts listens on a port the test holds, so
  // no other program takes it first.
  const auto held = testsupport::LoopbackPort::ForAListener();
  const int port = held.port();
  const auto first = StartGame(port, data, kPlayOn);
  ASSERT_EQ(first->WaitForStderr("brimple: (dashboard at|the backend did not start)", std::chrono::seconds(60)),
            "dashboard at")
      << first->stderrText();

  const auto second = StartGame(port, data, kPlayOn);
  EXPECT_EQ(second->WaitForStderr("brimple: (using the backend another game started)", std::chrono::seconds(60)),
            "using the backend another game started")
      << second->stderrText();

  // Both games play (their first beacon is recorded after their quit
  // signals are handled; a SIGTERM before that ends a run as 143).
  for (ChildProcess* game : {first.get(), second.get()}) {
    EXPECT_FALSE(game->WaitForStderr(R"(\[info beacon\] app\.open)", std::chrono::seconds(60)).empty())
        << game->stderrText();
  }
  // The run that started the backend leaves first: the other still plays.
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitAtMost(std::chrono::seconds(60)), 0) << first->stderrText();
  EXPECT_TRUE(Answers(port));

  second->Signal(SIGTERM);
  EXPECT_EQ(second->WaitAtMost(std::chrono::seconds(60)), 0) << second->stderrText();
  EXPECT_FALSE(Answers(port));
  EXPECT_EQ(second->stderrText().find("Couldn't connect"), std::string::npos) << second->stderrText();
  EXPECT_EQ(Closes(data), 2);  // both games' last beacons were stored
}

TEST(SharedBackend, PortZeroGivesTheRunABackendOfItsOwn) {
  testsupport::TempDir data;
  const auto run = StartGame(0, data, {"--headless", "--autoplay", "--rounds", "2"});
  ASSERT_EQ(run->WaitAtMost(std::chrono::seconds(120)), 0) << run->stderrText();
  std::smatch match;
  const std::string err = run->stderrText();
  ASSERT_TRUE(std::regex_search(err, match, std::regex(R"(of this run's own on a free port: dashboard at http://127\.0\.0\.1:(\d+)/)")))
      << err;
  EXPECT_FALSE(Answers(std::stoi(match[1])));
  EXPECT_EQ(Closes(data), 1);
}

// A program on a terminal of its own (a pseudo-terminal), as a player's shell
// runs make.
class OnATerminal {
 public:
  OnATerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      // CTest empties the endpoints (telemetry off); the run's script sets
      // them only when they are not set at all, as StartGame's env -u does.
      for (const char* name : {"BRIMPLE_CONFIG_URL", "BRIMPLE_LOGGING_URL", "BRIMPLE_GEO_URL"}) ::unsetenv(name);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~OnATerminal() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  // Reads what the terminal shows until `text` appears or `limit` passes.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(200)) return false;
    }
    return true;
  }
  void PressCtrlC() { ::write(master_, "\x03", 1); }
  // The exit code once the program has ended, everything it showed read.
  int Wait() {
    while (ReadSome(200)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  const std::string& output() const { return output_; }

 private:
  // False once the terminal is closed (the program and its children ended).
  bool ReadSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string output_;
};

// A makefile of the test's own whose one recipe is the command, as the
// project's `run` and `devserver` recipes are.
std::string MakefileRunning(const testsupport::TempDir& dir, const std::string& command) {
  dir.Write("Makefile", "go:\n\t@" + command + "\n");
  return (dir / "Makefile").string();
}

TEST(TerminalInterrupt, OneCtrlCQuitsTheGameAndMakeEndsQuietlyWithItsStatus) {
  testsupport::TempDir dir, data;
  const std::string makefile =
      MakefileRunning(dir, SourceDir() + "/scripts/run-with-devserver " BRIMPLE_BUILD_DIR " --headless --autoplay --seconds 1000000");
  // Without the endpoint variables ctest sets empty (telemetry off): the
  // game's endpoints are those the script gives it.
  OnATerminal make({"/usr/bin/env", "-u", "BRIMPLE_CONFIG_URL", "-u", "BRIMPLE_LOGGING_URL", "-u", "BRIMPLE_GEO_URL",
                    "make", "--no-print-directory", "-f", makefile},
                   {"BRIMPLE_DEVSERVER_PORT=0", "BRIMPLE_DATA_DIR=" + data.path().string(), "BRIMPLE_DEVSERVER_DATA_DIR=" + data.path().string()});
  ASSERT_TRUE(make.WaitFor("{\"round\":1,")) << make.output();
  make.PressCtrlC();
  EXPECT_EQ(make.Wait(), 0) << make.output();
  EXPECT_EQ(make.output().find("Interrupt"), std::string::npos) << make.output();
  EXPECT_EQ(make.output().find("Error"), std::string::npos) << make.output();
  // The game quit as a player's quit does: "app.close" recorded (whether the
  // final flush delivers it in time is the delivery's tests' business).
  EXPECT_NE(make.output().find("app.close"), std::string::npos) << make.output();
}

TEST(TerminalInterrupt, OneCtrlCStopsTheBackendAndMakeEndsQuietly) {
  testsupport::TempDir dir;
  const std::string makefile = MakefileRunning(
      dir, SourceDir() + "/scripts/in-foreground " DEVSERVER_EXE " --port 0 --db " + (dir / "b.sqlite").string());
  OnATerminal make({"make", "--no-print-directory", "-f", makefile}, {});
  ASSERT_TRUE(make.WaitFor("listening on")) << make.output();
  make.PressCtrlC();
  EXPECT_EQ(make.Wait(), 0) << make.output();
  EXPECT_EQ(make.output().find("Interrupt"), std::string::npos) << make.output();
  EXPECT_NE(make.output().find("stopped;"), std::string::npos) << make.output();
}

}  // namespace
}  // namespace devtest
