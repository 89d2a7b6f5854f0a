// The dashboard in a real browser: headless Chromium loads the page, runs its
// script (the refresh included, in virtual time) and hands back the DOM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/devserver/BatchFixture.h"
#include "tests/devserver/ChildProcess.h"

namespace devtest {
namespace {

std::string FindChromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// The DOM after the page has loaded and its timers have run for `budgetMs`
// of virtual time.
std::string DumpDom(const std::string& chromium, const std::string& url, const testsupport::TempDir& dir,
                    int budgetMs) {
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--user-data-dir=" + (dir / "chromium-profile").string(),
                                   "--virtual-time-budget=" + std::to_string(budgetMs),
                                   "--dump-dom",
                                   url};
  // Chromium's sandbox cannot start as root; as any other user it stays on.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  ChildProcess browser(args, {}, /*captureStdout=*/true);
  const int code = browser.WaitAtMost(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << browser.stderrText();
  return browser.stdoutText();
}

TEST(DashboardInBrowser, ShowsAJustPostedBeaconAndAnExperimentsDeviceCountWithNothingInjected) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium not found (/usr/bin/chromium): run scripts/install-deps";

  RunningDevServer dev;
  auto client = dev.Client();
  const ordered_json choice = {{"towercolour_red_blue", "blue"}};
  const std::string hostile = "<img src=x onerror=alert(1)><script>document.title='pwned'</script>";
  for (const char* device : {"device-a", "device-b"}) {
    ASSERT_EQ(client
                  .Post("/p1",
                        Batch({{.event = "level.start", .data = {{"level_num", 1}}, .experiments = choice}},
                              Commons(device)),
                        "application/json")
                  ->status,
              200);
  }
  ASSERT_EQ(client
                .Post("/p1",
                      Batch({{.event = "level.lost",
                              .data = {{"level_num", 3}, {"score", 12}, {"marker", "beacon-7f3a"}, {"note", hostile}},
                              .experiments = choice}},
                            Commons("device-" + hostile)),
                      "application/json")
                ->status,
            200);

  // "app.open" carries about 90 properties; a configuration request may come without any.
  ordered_json open;
  for (int i = 0; i < 90; ++i) open["sys_prop_" + std::to_string(i)] = i;
  ASSERT_EQ(client.Post("/p1", Batch({{.event = "app.open", .data = open, .record_num = 2}}, Commons("device-a")),
                        "application/json")
                ->status,
            200);
  ASSERT_EQ(client.Get("/brimple/config.json")->status, 200);

  // 7 s of virtual time: past the first refresh, which replaces the main part.
  const std::string dom = DumpDom(chromium, dev.server->Url("/dashboard"), dev.dir, 7000);
  ASSERT_FALSE(dom.empty());

  EXPECT_NE(dom.find("<title>devserver: brimple</title>"), std::string::npos);
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(id="status">updated )"))) << "the refresh did not run";
  // The beacon just posted, with its data.
  EXPECT_NE(dom.find("class=\"event\">level.lost<"), std::string::npos);
  EXPECT_NE(dom.find("beacon-7f3a"), std::string::npos);
  // Three devices chose the value; the count is per device, not per beacon.
  EXPECT_TRUE(std::regex_search(
      dom, std::regex(R"(class="name">towercolour_red_blue</td><td class="value">blue</td><td class="n devices">3<)")))
      << dom;
  // Large data folded under a line naming its first keys; the request
  // without parameters says so.
  EXPECT_NE(dom.find("<summary>90 properties: sys_prop_0, sys_prop_1, sys_prop_2, …</summary>"), std::string::npos);
  EXPECT_NE(dom.find("(no parameters)"), std::string::npos);
  // What the beacon carried is shown as text, never as markup.
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("pwned</title>"), std::string::npos);
}

TEST(DashboardInBrowser, ExperimentReadoutShowsTablesIntervalBarsAndTheSplitWarningWithNamesAsText) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium not found (/usr/bin/chromium): run scripts/install-deps";

  RunningDevServer dev;
  dev.dir.Write("config.json", R"({"_version": "1.0.0", "tap_sleep": {"experimentName": "tap_sleep_v1",
      "values": [{"value": 0.15, "weight": 1}, {"value": 0.25, "weight": 1}]}})");
  auto client = dev.Client();
  const std::string hostile = "<img src=x onerror=alert(1)><script>document.title='pwned'</script>";
  // 70/30 of a 1:1 experiment, and an experiment with a hostile name and value.
  for (int d = 0; d < 100; ++d) {
    const ordered_json arms = {{"tap_sleep_v1", d < 70 ? "0.15" : "0.25"}, {"exp-" + hostile, "v-" + hostile}};
    std::vector<BeaconSpec> rounds;
    for (int r = 0; r < 3; ++r) {
      rounds.push_back({.event = "level.lost", .data = {{"score", 10 + d % 7 + r}}, .record_num = r + 1,
                        .experiments = arms});
    }
    ASSERT_EQ(client.Post("/p1", Batch(rounds, Commons("device-" + std::to_string(d))), "application/json")->status,
              200);
  }

  const std::string dom = DumpDom(chromium, dev.server->Url("/dashboard"), dev.dir, 7000);
  ASSERT_FALSE(dom.empty());
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(id="status">updated )"))) << "the refresh did not run";
  EXPECT_NE(dom.find("<section id=\"readout\">"), std::string::npos);
  EXPECT_NE(dom.find("<h3>tap_sleep_v1</h3><p class=\"srm-warning\" role=\"alert\">The split is broken"),
            std::string::npos)
      << "the warning is not at the top of its experiment";
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(<table class="readout">)")));
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(<td class="n devices">70</td><td class="n devices">30</td>)")));
  // An interval bar around each arm's mean score.
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(<svg class="ci"[^>]*><line class="ci-bar" x1="[0-9.]+" x2="[0-9.]+")")));
  // The hostile names are text: escaped, never markup.
  EXPECT_NE(dom.find("<h3>exp-&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"value\">v-&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("pwned</title>"), std::string::npos);
}

// With ten experiments, the summary comes first: one line per experiment
// with its status, above the panels and the first table.
TEST(DashboardInBrowser, TheReadoutSummaryIsAboveTheFirstTableAndNamesEachStatus) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium not found (/usr/bin/chromium): run scripts/install-deps";

  RunningDevServer dev;
  // exp_0 is served 1:1 and gets 70/30: broken. The others are not served.
  dev.dir.Write("config.json", R"({"_version": "1.0.0", "p": {"experimentName": "exp_0",
      "values": [{"value": "a", "weight": 1}, {"value": "b", "weight": 1}]}})");
  auto client = dev.Client();
  for (int d = 0; d < 100; ++d) {
    ordered_json arms;
    for (int e = 0; e < 10; ++e) arms["exp_" + std::to_string(e)] = e == 0 ? (d < 70 ? "a" : "b") : (d % 2 ? "a" : "b");
    ASSERT_EQ(client.Post("/p1", Batch({{.event = "level.lost", .data = {{"score", 10 + d % 7}}, .experiments = arms}},
                                       Commons("device-" + std::to_string(d))),
                          "application/json")
                  ->status,
              200);
  }
  const std::string dom = DumpDom(chromium, dev.server->Url("/dashboard"), dev.dir, 7000);
  ASSERT_FALSE(dom.empty());
  const std::size_t summary = dom.find("<section id=\"readout-summary\">");
  const std::size_t firstTable = dom.find("<table class=\"readout\">");
  const std::size_t firstPanel = dom.find("<section id=\"scores\">");
  ASSERT_NE(summary, std::string::npos) << dom;
  EXPECT_LT(summary, firstTable);
  EXPECT_LT(summary, firstPanel);
  for (int e = 0; e < 10; ++e) {
    const std::string name = "exp_" + std::to_string(e);
    const std::regex line("<tr class=\"status-([a-z_]+)\"><td class=\"name\"><a href=\"#experiment-brimple-" + name +
                          "\">" + name + "</a></td><td class=\"null\">brimple</td><td class=\"status\">([^<]+)</td>");
    std::smatch m;
    const std::string head = dom.substr(summary, firstTable - summary);
    ASSERT_TRUE(std::regex_search(head, m, line)) << name;
    EXPECT_EQ(m[1].str(), e == 0 ? "split_broken" : "collecting") << name;
    EXPECT_EQ(m[2].str(), e == 0 ? "broken split" : "collecting") << name;
  }
}

}  // namespace
}  // namespace devtest
