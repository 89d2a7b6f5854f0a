// What the readout decides from the arms' sums and the served document,
// without a server: the document's readout members, the fixed horizon read
// only at its planned size, and arms without spread never starred.
#include <gtest/gtest.h>

#include "tools/devserver/readout/ExperimentReadout.h"
#include "zembralib/remoteconfig/RemoteConfigBase.h"

namespace devserver {
namespace {

std::map<std::string, ServedExperiment> Served(const std::string& text) {
  return ReadServedExperiments(zembra::RemoteConfigBase::ReadSimplifiedConfigSettingsJson(text), text);
}

// Two arms of `devices` each; every device plays `rounds(i)` rounds of
// `score(arm, i)` points.
ExperimentAggregate TwoArms(
    int devices, const std::function<double(int, int)>& score,
    const std::function<int(int)>& rounds = [](int) { return 1; }) {
  ExperimentAggregate e;
  e.name = "tap_sleep_v1";
  for (int a = 0; a < 2; ++a) {
    ArmAggregate arm{a == 0 ? "0.15" : "0.25", 0, {}};
    for (int i = 0; i < devices; ++i) {
      const int r = rounds(i);
      const std::pair<double, double> pairs[kMetricCount] = {{r, 1}, {score(a, i) * r, r}, {1000, 1}, {1, 1}, {0, 1},
                                                             {60, 1}};
      for (int m = 0; m < kMetricCount; ++m) arm.metrics[m].Add(pairs[m].first, pairs[m].second);
    }
    e.arms.push_back(std::move(arm));
  }
  return e;
}

const char* kPlanned = R"({"_version": "1.0.0", "tap_sleep": {"experimentName": "tap_sleep_v1",
  "primaryMetric": "score_per_round", "plannedDevices": 200, "endDate": "2027-02-01",
  "values": [{"value": 0.15, "weight": 1}, {"value": 0.25, "weight": 1}, {"value": 0.35, "weight": 0}]}})";

TEST(ExperimentDecision, TheDocumentNamesThePrimaryMetricAndAPlannedSize) {
  const auto served = Served(kPlanned);
  const ServedExperiment& e = served.at("tap_sleep_v1");
  EXPECT_EQ(e.primary, Metric::kScorePerRound);
  EXPECT_EQ(e.plannedDevices, 200);
  EXPECT_EQ(e.endDate, "2027-02-01");
  EXPECT_EQ(e.zeroWeight, std::vector<std::string>{"0.35"});
  EXPECT_TRUE(e.problems.empty());
  // Members the readout cannot use are said, and the defaults hold.
  const auto bad = Served(R"({"_version": "1.0.0", "p": {"experimentName": "x", "primaryMetric": "fun",
    "plannedDevices": 200, "values": [{"value": 1, "weight": 1}, {"value": 2, "weight": 1}]}})");
  EXPECT_EQ(bad.at("x").primary, Metric::kRoundsPerDevice);
  EXPECT_FALSE(bad.at("x").plannedDevices);
  EXPECT_EQ(bad.at("x").problems.size(), 2u);
}

TEST(ExperimentDecision, AFixedHorizonIsReadOnlyAtItsPlannedSize) {
  const auto served = Served(kPlanned);
  // Scores 100 ± 10 against 110 ± 10: a clear difference.
  const auto score = [](int arm, int i) { return (arm ? 110.0 : 100.0) + (i % 2 ? 10 : -10); };
  for (const int devices : {60, 100}) {
    const auto r = BuildExperimentReadout({TwoArms(devices, score)}, {{"", served}}, {}, 0)[0];
    EXPECT_EQ(r.horizon, Horizon::kFixed);
    EXPECT_EQ(r.horizonReached, devices * 2 >= 200) << devices;
    const MetricReadout& m = r.arms[1].metrics[static_cast<int>(Metric::kScorePerRound)];
    EXPECT_EQ(m.vsControl.has_value(), r.horizonReached) << devices;
    EXPECT_EQ(r.status, r.horizonReached ? ExperimentStatus::kWinner : ExperimentStatus::kCollecting) << devices;
    if (r.horizonReached) EXPECT_EQ(r.winner, "0.25");
  }
}

TEST(ExperimentDecision, ArmsWithoutSpreadAreNeverStarred) {
  const auto served = Served(R"({"_version": "1.0.0", "tap_sleep": {"experimentName": "tap_sleep_v1",
    "primaryMetric": "score_per_round", "values": [{"value": 0.15, "weight": 1}, {"value": 0.25, "weight": 1}]}})");
  // Every device of each arm scores the same, 0 in one and 1 in the other.
  const auto r = BuildExperimentReadout({TwoArms(50, [](int arm, int) { return arm; })}, {{"", served}}, {}, 0)[0];
  for (const ArmReadout& a : r.arms) {
    const MetricReadout& m = a.metrics[static_cast<int>(Metric::kScorePerRound)];
    EXPECT_TRUE(m.constant);
    EXPECT_FALSE(m.interval);
    EXPECT_FALSE(m.significant);
    EXPECT_FALSE(m.vsControl);
  }
  EXPECT_NE(r.status, ExperimentStatus::kWinner);
}

}  // namespace
}  // namespace devserver
