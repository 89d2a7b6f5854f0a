#include "app/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace {

CommandLine Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

TEST(CommandLine, ParsesEveryOptionInBothForms) {
  const auto cl = Parse({"--headless", "--autoplay", "--autoplay-spread", "0.25", "--rounds=3", "--seconds", "12.5",
                         "--seed", "18446744073709551615", "--data-dir", "/tmp/d", "--config-url",
                         "http://127.0.0.1:8080", "--logging-url=https://log.example", "--geo-url",
                         "http://127.0.0.1:1", "--screenshot", "shot.png", "--fps-overlay", "--log-level",
                         "warning"});
  EXPECT_TRUE(cl.headless);
  EXPECT_TRUE(cl.autoplay);
  EXPECT_FLOAT_EQ(*cl.autoplaySpread, 0.25f);
  EXPECT_EQ(*cl.rounds, 3);
  EXPECT_DOUBLE_EQ(*cl.seconds, 12.5);
  EXPECT_EQ(*cl.seed, 18446744073709551615ull);
  EXPECT_EQ(*cl.dataDir, "/tmp/d");
  EXPECT_EQ(*cl.configUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(*cl.loggingUrl, "https://log.example");
  EXPECT_EQ(*cl.screenshot, "shot.png");
  EXPECT_TRUE(cl.fpsOverlay);
  EXPECT_EQ(*cl.logLevel, "warning");
  EXPECT_FALSE(cl.help);
}

TEST(CommandLine, BadInputNamesTheOption) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--rounds"}, "option --rounds needs a value"},
      {{"--rounds", "0"}, "option --rounds: '0' must be at least 1"},
      {{"--rounds", "3x"}, "option --rounds: '3x' is not a whole number"},
      {{"--seed", "-1"}, "option --seed"},
      {{"--seconds", "nan"}, "option --seconds"},
      {{"--seconds", "-2"}, "option --seconds: '-2' must be a number above 0"},
      {{"--autoplay-spread", "abc"}, "option --autoplay-spread"},
      {{"--log-level", "loud"}, "option --log-level: 'loud' is not one of"},
      {{"--config-url", "file:///etc/passwd"}, "option --config-url"},
      {{"--headless=yes"}, "option --headless takes no value"},
      {{"--data-dir="}, "option --data-dir needs a folder"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.front());
    try {
      Parse(args);
      ADD_FAILURE() << "accepted";
    } catch (const CommandLineError& e) {
      EXPECT_NE(e.message.find(expected), std::string::npos) << e.message;
      EXPECT_EQ(e.message.find('\n'), std::string::npos);
    }
  }
}

struct Run {
  int exitCode;
  std::string output;
};

Run RunBrimple(const std::string& args) {
  const std::string command = std::string(BRIMPLE_EXE) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(BrimpleExecutable, HelpListsEveryOptionAndBadOptionsExitWithTwo) {
  const auto help = RunBrimple("--help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--headless", "--autoplay", "--autoplay-spread", "--rounds", "--seconds", "--seed",
                             "--data-dir", "--config-url", "--logging-url", "--geo-url", "--screenshot",
                             "--fps-overlay", "--frame-log", "--log-level", "--help", "--version"})
    EXPECT_NE(help.output.find(option), std::string::npos) << option;

  const auto bad = RunBrimple("--rounds nope");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.output, "brimple: option --rounds: 'nope' is not a whole number\n");

  EXPECT_EQ(RunBrimple("--version").output.rfind("brimple ", 0), 0u);
}

TEST(BrimpleExecutable, UnusableDataFolderIsAStartUpFailure) {
  const auto run = RunBrimple("--headless --seconds 0.1 --data-dir /proc/brimple-cannot-be-here");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("data folder"), std::string::npos) << run.output;
}

TEST(BrimpleExecutable, UnwritableFrameLogIsAStartUpFailure) {
  const auto run = RunBrimple("--headless --seconds 0.1 --frame-log /proc/brimple-cannot-be-here/frames.csv");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("frame log /proc/brimple-cannot-be-here/frames.csv"), std::string::npos) << run.output;
}

}  // namespace
