// The dashboard's HTML for beacons and configuration requests: data as
// key/value pairs that never break inside a key, large data folded, every
// text escaped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/devserver/dashboard/DashboardPage.h"
#include "tools/devserver/readout/ExperimentReadout.h"

namespace devtest {
namespace {

devserver::StoredBeacon BeaconWithData(const std::string& data, const std::optional<std::string>& experiments) {
  devserver::StoredBeacon b;
  b.id = 1;
  b.device_id = "d";
  b.level = "info";
  b.event = "level.lost";
  b.data = data;
  b.experiments = experiments;
  return b;
}

std::string Page(const devserver::DashboardData& d) { return devserver::RenderDashboardPage(d); }

TEST(DashboardPage, BeaconDataIsShownAsPairsAndLargeDataIsFolded) {
  nlohmann::ordered_json open;
  for (int i = 0; i < 90; ++i) open["sys_prop_" + std::to_string(i)] = "value " + std::to_string(i);
  const std::string longValue(1000, 'x');
  devserver::DashboardData d;
  d.latestBeacons = {BeaconWithData(R"({"level_num":3,"score":12})", R"({"tap_sleep_v1":"0.25"})"),
                     BeaconWithData(open.dump(), std::nullopt),
                     BeaconWithData(nlohmann::json({{"note", longValue}}).dump(), "{}")};
  const std::string page = Page(d);

  // Each key whole in its own element: a line can break between pairs only.
  EXPECT_NE(page.find(R"(<span class="k">score</span> <span class="v">12</span>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<span class="k">tap_sleep_v1</span> <span class="v">0.25</span>)"), std::string::npos);
  EXPECT_NE(page.find(R"(.kv .k{color:#667;white-space:nowrap})"), std::string::npos);
  EXPECT_EQ(page.find("break-all"), std::string::npos);  // what split "scor e"
  // 90 properties fold under a line naming the first keys; all are inside.
  EXPECT_NE(page.find(R"(<details class="kvs"><summary>90 properties: sys_prop_0, sys_prop_1, sys_prop_2, …</summary>)"),
            std::string::npos);
  EXPECT_NE(page.find(R"(<span class="k">sys_prop_89</span> <span class="v">value 89</span>)"), std::string::npos);
  // Two short pairs are shown as they are.
  EXPECT_NE(page.find(R"(<td class="data"><div class="kvs"><span class="kv"><span class="k">level_num</span>)"),
            std::string::npos);
  // A long value shows its start; an empty object and a null say so.
  EXPECT_NE(page.find(std::string(200, 'x') + "…</span>"), std::string::npos);
  EXPECT_EQ(page.find(std::string(201, 'x')), std::string::npos);
  EXPECT_NE(page.find(R"(<td class="data"><span class="null">(none)</span>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<td class="data"><span class="null">null</span>)"), std::string::npos);
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Lists whose rows the devices name (events, experiments) are drawn up to
// a bound, and the page says how many it left out; short lists are whole.
TEST(DashboardPage, ListsTheDevicesNameAreCappedAndSaySo) {
  devserver::DashboardData d;
  for (int i = 0; i < 3000; ++i) d.eventTotals.push_back({"event_" + std::to_string(i), 3000 - i});
  for (int i = 0; i < 1000; ++i) d.experiments.push_back({"exp_" + std::to_string(i), "arm", 1});
  for (int i = 0; i < 400; ++i) {
    devserver::ExperimentReadout r;
    r.name = "readout_" + std::to_string(i);
    d.experimentReadout.push_back(r);
  }
  const std::string page = Page(d);
  EXPECT_EQ(Occurrences(page, "<tr class=\"event\">"), 100u);
  EXPECT_NE(page.find("Showing 100 of 3000 event names"), std::string::npos);
  EXPECT_EQ(Occurrences(page, "<tr class=\"experiment\">"), 200u);
  EXPECT_NE(page.find("Showing 200 of 1000 experiment values"), std::string::npos);
  EXPECT_NE(page.find("Showing 50 of 400 experiments"), std::string::npos);
  EXPECT_NE(page.find("readout_49<"), std::string::npos);
  EXPECT_EQ(page.find("readout_50<"), std::string::npos);
  EXPECT_LT(page.size(), std::size_t{2} << 20);

  devserver::DashboardData few;
  few.eventTotals.push_back({"level.start", 1});
  EXPECT_EQ(Page(few).find("class=\"capped\""), std::string::npos);
}

TEST(DashboardPage, HostileKeysAndValuesAreText) {
  devserver::DashboardData d;
  d.latestBeacons = {BeaconWithData(R"({"<img src=x onerror=alert(1)>":"</span><script>alert(2)</script>"})",
                                    R"({"<b>exp</b>":"<i>v</i>"})")};
  d.latestConfigRequests = {{1, "<script>", "<b>", "", "", "1.0.0"}};
  const std::string page = Page(d);
  for (const char* markup : {"<img", "<script>alert", "<b>exp", "<i>v", "<script></td>", "<b></td>"}) {
    EXPECT_EQ(page.find(markup), std::string::npos) << markup;
  }
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;/span&gt;&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
}

TEST(DashboardPage, AConfigurationRequestWithoutParametersSaysSo) {
  devserver::DashboardData d;
  d.configRequests = {{"", "", "", 3, 1000}, {"brimple", "", "0.1.0", 1, 2000}};
  d.latestConfigRequests = {{1000, "", "", "", "", "1.0.0"}, {2000, "dev-1", "brimple", "", "0.1.0", "1.0.0"}};
  const std::string page = Page(d);
  EXPECT_NE(page.find(R"(<tr><td colspan="3" class="null">(no parameters)</td><td class="n">3</td>)"),
            std::string::npos);
  EXPECT_NE(page.find(R"(</td><td colspan="4" class="null">(no parameters)</td><td>1.0.0</td></tr>)"),
            std::string::npos);
  // One parameter missing among others shows as missing, not as a blank.
  EXPECT_NE(page.find(R"(<td>brimple</td><td><span class="null">(none)</span></td><td>0.1.0</td>)"),
            std::string::npos);
}

}  // namespace
}  // namespace devtest
