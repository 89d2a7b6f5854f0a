// The README's experiment recipe, run as it is written there: its one fenced
// block that calls scripts/simulate-installs, in a folder of its own (with
// the source's assets and scripts and this build linked in), on a port the
// test holds, against the backend the recipe starts. What its words promise
// must come out: about 75% of tap_sleep_v2's devices on 0.15 and the split
// flagged. The installs it plays differ in skill, and their beacons keep Unix
// time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/ChildProcess.h"
#include "tests/support/LoopbackPort.h"

namespace devtest {
namespace {

// The fenced blocks of a Markdown file that hold `marker`, each without the
// indentation of its opening fence.
std::vector<std::string> FencedBlocksWith(const std::string& markdown, const std::string& marker) {
  std::vector<std::string> found;
  std::istringstream lines(markdown);
  std::string line, block;
  bool inBlock = false;
  std::size_t indent = 0;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    const bool fence = first != std::string::npos && line.compare(first, 3, "```") == 0;
    if (!inBlock) {
      if (fence) inBlock = true, indent = first, block.clear();
      continue;
    }
    if (fence) {
      if (block.find(marker) != std::string::npos) found.push_back(block);
      inBlock = false;
      continue;
    }
    block += (line.size() > indent ? line.substr(indent) : std::string()) + "\n";
  }
  return found;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Installed(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Waits (generously) until no process of the group is left, then kills what
// is: the recipe's backend must not outlive the test, whatever the recipe did.
void EndGroup(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-group, SIGKILL);
}

TEST(ExperimentRecipe, RunAsWrittenItShowsTheSplitAndTheFlagItPromises) {
  for (const char* tool : {"jq", "curl"}) {
    if (!Installed(tool)) GTEST_SKIP() << tool << " is missing: scripts/install-deps installs it";
  }
  const auto blocks = FencedBlocksWith(ReadText(SourceDir() + "/README.md"), "scripts/simulate-installs ");
  ASSERT_EQ(blocks.size(), 1u) << "the README should hold the recipe in one fenced block";
  const std::string& recipe = blocks.front();
  ASSERT_NE(recipe.find("scripts/simulate-installs 200"), std::string::npos) << recipe;

  testsupport::TempDir work;
  std::filesystem::create_symlink(SourceDir() + "/assets", work / "assets");
  std::filesystem::create_symlink(SourceDir() + "/scripts", work / "scripts");
  std::filesystem::create_symlink(BRIMPLE_BUILD_DIR, work / "build");
  std::filesystem::create_directories(work / "tmp");
  const auto held = testsupport::LoopbackPort::ForAListener();
  const auto startedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  // In a session of its own, so the backend it starts in the background is
  // found by its group and ended with it.
  ChildProcess run({"/usr/bin/setsid", "/usr/bin/env", "-C", work.path().string(), "-u", "BRIMPLE_CONFIG_URL", "-u",
                    "BRIMPLE_LOGGING_URL", "-u", "BRIMPLE_GEO_URL", "-u", "SIMULATE_SEED", "-u", "SIMULATE_JOBS",
                    "/bin/bash", "-c", recipe},
                   {"BRIMPLE_DEVSERVER_PORT=" + std::to_string(held.port()), "TMPDIR=" + (work / "tmp").string(),
                    "BRIMPLE_DATA_DIR=" + (work / "data").string(), "XDG_DATA_HOME=" + (work / "xdg").string()},
                   /*captureStdout=*/true);
  const int code = run.WaitAtMost(std::chrono::seconds(600));
  EndGroup(run.pid());
  ASSERT_EQ(code, 0) << run.stderrText() << run.stdoutText();
  EXPECT_NE(run.stderrText().find("200 of 200 installations"), std::string::npos) << run.stderrText();

  // One JSON line per experiment; tap_sleep_v2's is the one promised.
  std::optional<nlohmann::json> v2;
  std::istringstream lines(run.stdoutText());
  for (std::string line; std::getline(lines, line);) {
    const auto experiment = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(experiment.is_object()) << line;
    if (experiment.value("name", "") == "tap_sleep_v2") v2 = experiment;
  }
  ASSERT_TRUE(v2) << run.stdoutText();
  const auto devices = v2->at("devices");
  int total = 0;
  for (const auto& [value, n] : devices.items()) total += n.get<int>();
  const int onOld = devices.value("0.15", 0);
  // 75% of 200 is 150 (standard deviation about 6); a fair split would give
  // 100, and 124 is already flagged at p < 0.001.
  EXPECT_GE(total, 190) << *v2;
  EXPECT_LE(total, 200) << *v2;
  EXPECT_GE(onOld, total * 62 / 100) << *v2;
  EXPECT_LE(onOld, total * 88 / 100) << *v2;
  EXPECT_EQ(v2->value("split_broken", false), true) << *v2;

  // The beacons the recipe kept: stamped in Unix time, and from players of
  // different skill. The best tenth of the devices by mean score per lost
  // round score 20 times the worst tenth (players of one skill: about 5).
  const std::string db = (work / "tap_sleep_v2.sqlite").string();
  const auto stamps = QueryRows(db, "SELECT MIN(time_ms), MAX(time_ms) FROM beacons");
  ASSERT_EQ(stamps.size(), 1u);
  // Unix time is an order here, not a duration: every stamp lies between the
  // recipe's start and this read (an hour's slack below for a clock step),
  // where a virtual clock's stamps would sit near zero.
  const std::int64_t readMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto hour = std::chrono::milliseconds(std::chrono::hours(1)).count();
  EXPECT_GT(std::stoll(stamps[0][0]), startedMs - hour);
  EXPECT_LE(std::stoll(stamps[0][1]), readMs);
  std::vector<double> scores;
  for (const auto& row : QueryRows(db, "SELECT AVG(json_extract(data, '$.score')) FROM beacons "
                                       "WHERE event = 'level.lost' GROUP BY hostname")) {
    scores.push_back(std::stod(row.at(0)));
  }
  ASSERT_GE(scores.size(), 150u);
  std::sort(scores.begin(), scores.end());
  const std::size_t tenth = scores.size() / 10;
  const double worst = std::accumulate(scores.begin(), scores.begin() + tenth, 0.0) / tenth;
  const double best = std::accumulate(scores.end() - tenth, scores.end(), 0.0) / tenth;
  EXPECT_GE(best, 20 * worst) << "worst tenth " << worst << ", best tenth " << best;
}

}  // namespace
}  // namespace devtest
