// A beacon that declares more experiments than the readout takes, or names
// longer than it takes, is stored whole; what is past the limits is left
// out of the readout, counted, and the count shown on the dashboard.
#include <gtest/gtest.h>

#include <set>

#include "tests/devserver/BatchFixture.h"

namespace devtest {
namespace {

TEST(ExperimentLimits, ABeaconWithAThousandExperimentsIsStoredWholeAndTheExcessCounted) {
  RunningDevServer dev;
  ordered_json many = ordered_json::object();
  for (int i = 0; i < 1000; ++i) many["exp_" + std::to_string(1000 + i)] = "arm";
  const std::string longText(129, 'n');
  const std::string body = Batch({{.record_num = 1, .experiments = many},
                                  {.record_num = 2, .experiments = ordered_json{{longText, "a"}, {"short", "b"}}},
                                  {.record_num = 3, .experiments = ordered_json{{"short", longText}}},
                                  // At the limits exactly: taken.
                                  {.record_num = 4, .experiments = ordered_json{{std::string(128, 'm'), std::string(128, 'v')}}}});
  auto client = dev.Client();
  const auto posted = client.Post("/p1", body, "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200) << posted->body;
  EXPECT_EQ(nlohmann::json::parse(posted->body)["stored"], 4);

  // Stored whole: every one of the thousand.
  const auto stored = QueryRows(dev.dbPath(), "SELECT experiments FROM beacons WHERE record_num = 1");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(stored[0][0]).size(), 1000u);

  // The readout takes the first 32 of the first beacon, "short" of the
  // second, the one at the limits of the fourth.
  const auto readout = client.Get("/api/experiments");
  ASSERT_TRUE(readout);
  std::set<std::string> names;
  const auto document = nlohmann::json::parse(readout->body);
  for (const auto& e : document["experiments"]) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names.size(), 32u + 2u);
  EXPECT_TRUE(names.count("exp_1000") && names.count("exp_1031") && !names.count("exp_1032"));
  EXPECT_TRUE(names.count("short") && names.count(std::string(128, 'm')) && !names.count(longText));

  const auto page = client.Get("/dashboard?part=main");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(R"(id="health-experiments-left-out">970<)"), std::string::npos);
  EXPECT_NE(page->body.find("past 32 experiments in one beacon"), std::string::npos);
}

// Past 16 values of one experiment, the readout sums the later ones into
// one arm, "other": every device is still counted.
TEST(ExperimentLimits, PastSixteenValuesTheLaterOnesAreOneArmCalledOther) {
  RunningDevServer dev;
  auto client = dev.Client();
  for (int i = 0; i < 20; ++i) {
    const std::string body = Batch({{.record_num = 1, .experiments = ordered_json{{"wide", "v" + std::to_string(i)}}}},
                                   Commons("wide-" + std::to_string(i)));
    ASSERT_EQ(client.Post("/p1", body, "application/json")->status, 200);
  }
  const auto readout = client.Get("/api/experiments");
  ASSERT_TRUE(readout);
  const auto document = nlohmann::json::parse(readout->body);
  ASSERT_EQ(document["experiments"].size(), 1u);
  const auto& arms = document["experiments"][0]["arms"];
  EXPECT_EQ(arms.size(), 17u);
  std::int64_t devices = 0, other = 0;
  for (const auto& a : arms) {
    devices += a["devices"].get<std::int64_t>();
    if (a["value"] == "other") other = a["devices"].get<std::int64_t>();
  }
  EXPECT_EQ(devices, 20);
  EXPECT_EQ(other, 4);
}

}  // namespace
}  // namespace devtest
