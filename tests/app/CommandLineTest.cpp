#include "app/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tests/support/TempDir.h"

namespace {

CommandLine Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

TEST(CommandLine, ParsesEveryOptionInBothForms) {
  const auto cl = Parse({"--headless", "--autoplay", "--autoplay-spread", "0.25", "--rounds=3", "--seconds", "12.5",
                         "--seed", "18446744073709551615", "--data-dir", "/tmp/d", "--config-url",
                         "http://127.0.0.1:8080", "--logging-url=https://log.example", "--geo-url",
                         "http://127.0.0.1:1", "--screenshot", "shot.png", "--fps-overlay", "--log-level",
                         "warning", "--outbox-limit=2000"});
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
  EXPECT_EQ(*cl.outboxLimit, 2000u);
  EXPECT_FALSE(cl.help);
}

TEST(CommandLine, BadInputNamesTheOption) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--rounds"}, "option --rounds needs a value"},
      {{"--rounds", "0"}, "option --rounds: '0' must be at least 1"},
      {{"--rounds", "3x"}, "option --rounds: '3x' is not a whole number"},
      {{"--seed", "-1"}, "option --seed: '-1' is not a whole number of 0 or more"},
      {{"--seed", "18446744073709551616"}, "option --seed: '18446744073709551616' is out of range (0 to 18446744073709551615)"},
      {{"--rounds", "99999999999"}, "option --rounds: '99999999999' is out of range"},
      // The range named is the one allowed, not the type's.
      {{"--rounds", "2147483648"}, "option --rounds: '2147483648' is out of range (1 to 2147483647)"},
      {{"--rounds", "-99999999999"}, "option --rounds: '-99999999999' is out of range (1 to 2147483647)"},
      {{"--rounds", "-3"}, "option --rounds: '-3' must be at least 1"},
      {{"--seconds", "nan"}, "option --seconds"},
      {{"--seconds", "-2"}, "option --seconds: '-2' must be a number above 0"},
      {{"--autoplay-spread", "abc"}, "option --autoplay-spread"},
      {{"--autoplay-spread", "1e39"}, "option --autoplay-spread: '1e39' is outside the range"},
      {{"--autoplay-spread", "1e-50"}, "option --autoplay-spread: '1e-50' is outside the range"},
      // Past the brick's slide no brick can be placed: the run would never end.
      {{"--autoplay-spread", "3"}, "option --autoplay-spread: '3' is outside the range of a spread (above 0, at most 2)"},
      {{"--autoplay-spread", "2.01"}, "option --autoplay-spread: '2.01' is outside the range"},
      {{"--log-level", "loud"}, "option --log-level: 'loud' is not one of"},
      {{"--config-url", "file:///etc/passwd"}, "option --config-url"},
      {{"--config-url", "not a url"}, "option --config-url: 'not a url' is not an http:// or https:// address"},
      {{"--config-url", "http://"}, "option --config-url: 'http://' has no host"},
      {{"--logging-url", "https:///p1"}, "option --logging-url: 'https:///p1' has no host"},
      {{"--geo-url", "http://:8080/"}, "option --geo-url: 'http://:8080/' has no host"},
      {{"--geo-url", "http://127.0.0.1:0/"}, "has a port that is not from 1 to 65535 ('0')"},
      {{"--geo-url", "http://127.0.0.1:65536"}, "has a port that is not from 1 to 65535 ('65536')"},
      {{"--geo-url", "http://127.0.0.1:/"}, "has a port that is not from 1 to 65535 ('')"},
      {{"--geo-url", "http://host name/"}, "has a space or a control character"},
      {{"--geo-url", "http://ho$t/"}, "has characters no host name has ('ho$t')"},
      {{"--geo-url", "http://[::1/"}, "has an unclosed ["},
      {{"--geo-url", "http://[::1]x/"}, "has something after its host's ]"},
      {{"--headless=yes"}, "option --headless takes no value"},
      {{"--data-dir="}, "option --data-dir needs a folder"},
      {{"--ca-file="}, "option --ca-file needs a file of CA certificates"},
      {{"--ca-file", "/nonexistent/ca.pem"}, "option --ca-file: cannot read '/nonexistent/ca.pem': No such file"},
      {{"--ca-file", "/"}, "option --ca-file: '/' is a folder, not a file of CA certificates"},
      {{"--outbox-limit", "0"}, "option --outbox-limit"},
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

// The CA file: the option, else the variable (checked the same way), else
// the system's store.
TEST(CommandLine, TheCaFileComesFromTheOptionOrTheVariable) {
  testsupport::TempDir dir;
  dir.Write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  const std::string file = (dir / "ca.pem").string();
  std::map<std::string, std::string> env;
  const EnvironmentLookup lookup = [&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(ResolveCaFile(Parse({}), lookup), "");
  EXPECT_EQ(ResolveCaFile(Parse({"--ca-file", file}), lookup), file);
  env = {{"BRIMPLE_CA_FILE", file}};
  EXPECT_EQ(ResolveCaFile(Parse({}), lookup), file);
  env = {{"BRIMPLE_CA_FILE", ""}};
  EXPECT_EQ(ResolveCaFile(Parse({}), lookup), "");
  env = {{"BRIMPLE_CA_FILE", "/nonexistent/ca.pem"}};
  EXPECT_EQ(ResolveCaFile(Parse({"--ca-file", file}), lookup), file);  // the option wins
  try {
    ResolveCaFile(Parse({}), lookup);
    ADD_FAILURE() << "accepted";
  } catch (const CommandLineError& e) {
    EXPECT_EQ(e.message.rfind("BRIMPLE_CA_FILE: cannot read '/nonexistent/ca.pem'", 0), 0u) << e.message;
  }
}

TEST(CommandLine, AddressesThatTheClientCanUseAreKept) {
  for (const std::string url : {"http://127.0.0.1:8080", "https://log.example/p1?x=1#y", "HTTP://Example.COM",
                                "http://[::1]:8080/brimple", "http://[::1]", "http://user:secret@host:1/",
                                "http://a-b.c_d.example:65535", ""}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(*Parse({"--config-url", url}).configUrl, url);
  }
}

// The environment's endpoint settings get the options' checks; the command
// line wins over them, and an empty one (set but empty) turns the service off.
TEST(CommandLine, EndpointVariablesAreCheckedAsTheOptionsAre) {
  const Endpoints defaults{"http://127.0.0.1:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080"};
  std::map<std::string, std::string> env;
  const EnvironmentLookup lookup = [&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  auto resolve = [&](std::vector<std::string> args) { return ResolveEndpoints(Parse(args), lookup, defaults); };

  EXPECT_EQ(resolve({}).config, defaults.config);
  env = {{"BRIMPLE_CONFIG_URL", "https://config.example"}, {"BRIMPLE_LOGGING_URL", ""}};
  const Endpoints mixed = resolve({"--geo-url", "http://127.0.0.1:9"});
  EXPECT_EQ(mixed.config, "https://config.example");
  EXPECT_EQ(mixed.logging, "");
  EXPECT_EQ(mixed.geo, "http://127.0.0.1:9");
  // The option wins, and a bad variable it overrides is not looked at.
  env = {{"BRIMPLE_GEO_URL", "not a url"}};
  EXPECT_EQ(resolve({"--geo-url", ""}).geo, "");

  const std::pair<std::string, std::string> bad[] = {
      {"BRIMPLE_CONFIG_URL", "not a url"}, {"BRIMPLE_LOGGING_URL", "http://"}, {"BRIMPLE_GEO_URL", "ftp://x"}};
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(name);
    env = {{name, value}};
    try {
      resolve({});
      ADD_FAILURE() << "accepted";
    } catch (const CommandLineError& e) {
      EXPECT_EQ(e.message.rfind(name + ": '" + value + "' ", 0), 0u) << e.message;
      // The same reason as the option's.
      const std::string option = name == "BRIMPLE_CONFIG_URL" ? "--config-url" : name == "BRIMPLE_LOGGING_URL" ? "--logging-url" : "--geo-url";
      try {
        Parse({option, value});
        ADD_FAILURE() << option << " accepted";
      } catch (const CommandLineError& o) {
        EXPECT_EQ(o.message.substr(o.message.find("' ")), e.message.substr(e.message.find("' ")));
      }
    }
  }
}

// Nobody taps in a headless run: without the auto-player a round limit is
// never reached, so only runs that end by themselves are let through.
TEST(CommandLine, AHeadlessRunMustBeAbleToEnd) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"--headless", "--rounds", "2"}, false},
      {{"--headless", "--autoplay", "--rounds", "2"}, true},
      {{"--headless", "--rounds", "2", "--seconds", "5"}, true},
      {{"--headless"}, true},  // an idle run of 10 s
      {{"--rounds", "2"}, true},  // a window: the player taps
  };
  for (const auto& [args, ends] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    try {
      CheckTheRunEnds(Parse(args));
      EXPECT_TRUE(ends);
    } catch (const CommandLineError& e) {
      EXPECT_FALSE(ends);
      EXPECT_EQ(e.message.rfind("option --rounds: a headless run without --autoplay loses no round", 0), 0u)
          << e.message;
    }
  }
}

struct Run {
  int exitCode;
  std::string output;
};

// A run with its environment changed through env(1) ("-u NAME", "NAME=value").
Run RunBrimpleWith(const std::string& env, const std::string& args) {
  const std::string command = (env.empty() ? "" : "env " + env + " ") + BRIMPLE_EXE + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

Run RunBrimple(const std::string& args) { return RunBrimpleWith("", args); }

TEST(BrimpleExecutable, HelpListsEveryOptionAndBadOptionsExitWithTwo) {
  const auto help = RunBrimple("--help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--headless", "--autoplay", "--autoplay-spread", "--rounds", "--seconds", "--seed",
                             "--data-dir", "--config-url", "--logging-url", "--geo-url", "--screenshot",
                             "--fps-overlay", "--frame-log", "--log-level", "--help", "--version", "--dry-run", "--ca-file",
                             "--outbox-limit"})
    EXPECT_NE(help.output.find(option), std::string::npos) << option;

  const auto bad = RunBrimple("--rounds nope");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.output, "brimple: option --rounds: 'nope' is not a whole number\n");

  EXPECT_EQ(RunBrimple("--version").output.rfind("brimple ", 0), 0u);
}

TEST(BrimpleExecutable, DisplayThatCannotBeOpenedIsSaidPlainly) {
  const auto run = RunBrimpleWith("-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:4711",
                                  "--rounds 1 --seed 1 --log-level warning");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1),
            "brimple: the display \":4711\" could not be opened; running the headless auto-play demo\n");
  EXPECT_EQ(run.output.find("XDG_RUNTIME_DIR"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("offscreen"), std::string::npos) << run.output;
}

// A demo never touches the player's data: without --data-dir it runs in a
// throwaway folder, removed at the end.
TEST(BrimpleExecutable, AutoplayWithoutDataDirLeavesThePlayersFolderAlone) {
  testsupport::TempDir home;
  const auto run = RunBrimpleWith("-u BRIMPLE_DATA_DIR HOME=" + home.path().string() + " XDG_DATA_HOME=" +
                                      (home / "xdg").string(),
                                  "--headless --autoplay --rounds 1 --seed 3");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("{\"round\":1,"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(home / "xdg")) << run.output;
  EXPECT_FALSE(std::filesystem::exists(home / ".local")) << run.output;
  const std::string marker = "using the throwaway data folder ";
  const auto at = run.output.find(marker);
  ASSERT_NE(at, std::string::npos) << run.output;
  const std::string folder = run.output.substr(at + marker.size(), run.output.find('\n', at) - at - marker.size());
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

// A screenshot that cannot be written is said at start (exit 2), and one
// whose write fails at the end makes the run fail (exit 1).
TEST(BrimpleExecutable, ScreenshotPathIsCheckedAtStartAndItsWriteAtTheEnd) {
  testsupport::TempDir dir;
  const std::string window = "SDL_VIDEODRIVER=offscreen BRIMPLE_DATA_DIR=" + (dir / "data").string();
  const auto missing = RunBrimpleWith(window, "--seconds 0.2 --screenshot " + (dir / "no-such" / "shot.png").string());
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.output, "brimple: option --screenshot: cannot write '" + (dir / "no-such" / "shot.png").string() +
                                "': No such file or directory\n");
  const auto folder = RunBrimpleWith(window, "--seconds 0.2 --screenshot " + dir.path().string());
  EXPECT_EQ(folder.exitCode, 2) << folder.output;

  // The writer's temporary beside the file cannot be made.
  std::filesystem::create_directories(dir / "shot.png.tmp");
  const auto failed = RunBrimpleWith(window, "--seconds 0.3 --log-level none --screenshot " + (dir / "shot.png").string());
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  EXPECT_EQ(failed.output, "brimple: the screenshot " + (dir / "shot.png").string() + " was not written\n");

  const auto written = RunBrimpleWith(window, "--seconds 0.3 --log-level none --screenshot " + (dir / "ok.png").string());
  EXPECT_EQ(written.exitCode, 0) << written.output;
  EXPECT_GT(std::filesystem::file_size(dir / "ok.png"), 0u);
}

TEST(BrimpleExecutable, UnusableDataFolderIsAStartUpFailure) {
  const auto run = RunBrimple("--headless --seconds 0.1 --data-dir /proc/brimple-cannot-be-here");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("data folder"), std::string::npos) << run.output;
}

// Checked at start, as the screenshot is: before the data folder or the
// endpoints are touched, with the option named.
TEST(BrimpleExecutable, UnwritableFrameLogIsRefusedAtStart) {
  const auto run = RunBrimple("--headless --seconds 0.1 --frame-log /proc/brimple-cannot-be-here/frames.csv");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output.rfind("brimple: option --frame-log: cannot write '/proc/brimple-cannot-be-here/frames.csv': ", 0),
            0u)
      << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// What the command line refuses, the environment's endpoint settings are
// refused for too, at start and with exit 2; a dry run checks all of that
// and plays nothing.
TEST(BrimpleExecutable, EndpointVariablesAndDryRunsAreCheckedAtStart) {
  testsupport::TempDir dir;
  const std::string offline = "BRIMPLE_DATA_DIR=" + (dir / "data").string() +
                              " BRIMPLE_CONFIG_URL= BRIMPLE_LOGGING_URL= BRIMPLE_GEO_URL=";
  const auto bad = RunBrimpleWith(offline + " BRIMPLE_CONFIG_URL='not a url'", "--headless --autoplay --rounds 1");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.output, "brimple: BRIMPLE_CONFIG_URL: 'not a url' is not an http:// or https:// address\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));

  const auto empty = RunBrimpleWith(offline, "--dry-run --headless --autoplay --rounds 1");
  EXPECT_EQ(empty.exitCode, 0) << empty.output;
  EXPECT_EQ(empty.output, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
  const auto refused = RunBrimpleWith(offline + " BRIMPLE_LOGGING_URL=http://", "--dry-run --headless --seconds 1");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.output, "brimple: BRIMPLE_LOGGING_URL: 'http://' has no host\n");
  // A run that could never end.
  const auto idle = RunBrimpleWith(offline, "--headless --rounds 1");
  EXPECT_EQ(idle.exitCode, 2);
  EXPECT_EQ(idle.output.rfind("brimple: option --rounds: a headless run without --autoplay loses no round", 0), 0u)
      << idle.output;
  const auto file = RunBrimpleWith(offline, "--dry-run --headless --frame-log " + (dir / "no-such" / "f.csv").string());
  EXPECT_EQ(file.exitCode, 2);
  EXPECT_NE(file.output.find("option --frame-log: cannot write"), std::string::npos) << file.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

}  // namespace
