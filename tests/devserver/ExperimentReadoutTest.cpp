// The experiment readout through a real devserver: synthetic batches posted
// to /p1, the readout read back from GET /api/experiments and compared with
// figures the test computes from the same synthetic devices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/devserver/BatchFixture.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "tools/devserver/store/SqlTransaction.h"
#include "tools/devserver/store/SqliteConnection.h"
#include "tools/devserver/store/SummaryChanges.h"
#include "tools/devserver/store/StoreSchema.h"

namespace devtest {
namespace {

// A settings document serving one 1:1 experiment of two arms "0.15" and
// "0.25", as the game's default does.
const char* kTwoArms = R"({"_version": "2.0.0",
  "tap_sleep": {"experimentName": "tap_sleep_v1",
                "values": [{"value": 0.15, "weight": 1}, {"value": 0.25, "weight": 1}]}})";

struct Play {
  std::string event = "level.lost";
  std::optional<std::int64_t> score;
  std::string level = "info";
  std::int64_t run_ms = 900;
  std::optional<std::int64_t> fps = 60;
};

// Posts one batch of `plays` from `device` in run `run`, all in `arm` of
// tap_sleep_v1, numbered from `firstRecord`.
void Post(httplib::Client& client, const std::string& device, std::int64_t run, const std::string& arm,
          const std::vector<Play>& plays, std::int64_t firstRecord, const std::string& experiment = "tap_sleep_v1",
          const std::string& configVer = "2.0.0") {
  std::vector<ordered_json> beacons;
  for (std::size_t i = 0; i < plays.size(); ++i) {
    const Play& p = plays[i];
    BeaconSpec spec;
    spec.event = p.event;
    if (p.score) spec.data = {{"level_num", 1}, {"score", *p.score}};
    spec.record_num = firstRecord + static_cast<std::int64_t>(i);
    spec.experiments = ordered_json{{experiment, arm}};
    spec.fps_data = p.fps ? std::optional(ordered_json{{"fps_avg", *p.fps}, {"fps_duration", 1.5}}) : std::nullopt;
    ordered_json b = Beacon(spec);
    b["level"] = p.level;
    b["run_ms"] = p.run_ms;
    b["config_ver"] = configVer;  // the document the device was assigned under
    beacons.push_back(std::move(b));
  }
  const auto res = client.Post("/p1", BatchJson(beacons, Commons(device, run)).dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
}

ordered_json Readout(httplib::Client& client) {
  const auto res = client.Get("/api/experiments");
  EXPECT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  return ordered_json::parse(res->body);
}

const ordered_json& Arm(const ordered_json& experiment, const std::string& value) {
  for (const auto& a : experiment["arms"]) {
    if (a["value"] == value) return a;
  }
  static const ordered_json none;
  ADD_FAILURE() << "no arm " << value << " in " << experiment.dump();
  return none;
}

const ordered_json& Experiment(const ordered_json& readout, const std::string& name) {
  for (const auto& e : readout["experiments"]) {
    if (e["name"] == name) return e;
  }
  static const ordered_json none;
  ADD_FAILURE() << "no experiment " << name << " in " << readout.dump();
  return none;
}

// The aggregates are kept by the same statements on both databases; this
// case runs on each (PostgreSQL started by the test when it is installed).
enum class Database { SQLite, PostgreSQL };

class ExperimentReadoutOn : public testing::TestWithParam<Database> {
 protected:
  // "" for the devserver's own SQLite file.
  std::string Store() {
    if (GetParam() == Database::SQLite) return "";
    static testsupport::PostgresServer server({"fsync=off"});
    if (!server.running()) {
      skip = "no PostgreSQL for this test: " + server.whyNot();
      return "";
    }
    static int databases = 0;
    const std::string name = "readout_" + std::to_string(++databases);
    devserver::PostgresConnection(server.Uri()).Execute("CREATE DATABASE " + name);
    return server.Uri(name);
  }
  std::string skip;
};

TEST_P(ExperimentReadoutOn, FindsAKnownDifferenceInScorePerRoundCountingEachDeviceOnce) {
  const std::string store = Store();
  if (!skip.empty()) GTEST_SKIP() << skip;
  RunningDevServer dev("XX", store);
  dev.dir.Write("config.json", kTwoArms);
  auto client = dev.Client();
  // 200 devices per arm. Each plays two runs: 3 rounds in the first batch,
  // then 2 more (the device's value changes after it was first counted),
  // with one error in the second run and its run time growing. Scores:
  // mean 100 in the control, 120 in the other arm.
  std::mt19937_64 rng(2026);
  std::normal_distribution<double> noise(0, 25);
  std::map<std::string, std::pair<double, double>> scoreTotals;  // arm → (total score, scored rounds)
  for (const std::string arm : {"0.15", "0.25"}) {
    const double truth = arm == "0.15" ? 100 : 120;
    for (int d = 0; d < 200; ++d) {
      const std::string device = "dev-" + arm + "-" + std::to_string(d);
      std::vector<Play> first, second;
      double sum = 0;
      for (int r = 0; r < 5; ++r) {
        const auto score = static_cast<std::int64_t>(std::lround(truth + noise(rng)));
        sum += static_cast<double>(score);
        (r < 3 ? first : second).push_back({.score = score, .run_ms = 10000 * (r + 1)});
      }
      first.push_back({.event = "app.keepalive", .score = {}, .run_ms = 35000, .fps = 50});
      second.push_back({.event = "app.error", .score = {}, .level = "error", .run_ms = 4000, .fps = std::nullopt});
      second.push_back({.event = "app.slow", .score = {}, .level = "warning", .run_ms = 4500, .fps = std::nullopt});
      scoreTotals[arm].first += sum;
      scoreTotals[arm].second += 5;
      // The first run arrives in two batches, the later one first.
      Post(client, device, 1, arm, {first.begin() + 2, first.end()}, 3);
      Post(client, device, 1, arm, {first.begin(), first.begin() + 2}, 1);
      Post(client, device, 2, arm, second, 10);
      // A retried batch adds nothing.
      if (d % 10 == 0) Post(client, device, 2, arm, second, 10);
    }
  }

  const ordered_json readout = Readout(client);
  ASSERT_EQ(readout["experiments"].size(), 1u) << readout.dump();
  const ordered_json& e = Experiment(readout, "tap_sleep_v1");
  EXPECT_EQ(e["control"], "0.15");
  EXPECT_GT(e["srm_p_value"].get<double>(), 0.99);  // 200 against 200
  EXPECT_EQ(e["split_broken"], false);
  EXPECT_EQ(e["devices_in_several_arms"], 0);
  const ordered_json& control = Arm(e, "0.15");
  const ordered_json& treated = Arm(e, "0.25");
  for (const auto* a : {&control, &treated}) {
    EXPECT_EQ((*a)["devices"], 200);
    EXPECT_EQ((*a)["expected_share"], 0.5);
    const ordered_json& m = (*a)["metrics"];
    // Every device has the same figures here: the value is theirs, and
    // with no spread there is no interval.
    EXPECT_DOUBLE_EQ(m["rounds_per_device"]["value"].get<double>(), 5);
    EXPECT_DOUBLE_EQ(m["runs_per_device"]["value"].get<double>(), 2);
    EXPECT_DOUBLE_EQ(m["seconds_per_run"]["value"].get<double>(), (35 + 50) / 2.0);  // last run_ms of each run
    EXPECT_DOUBLE_EQ(m["errors_per_run"]["value"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(m["fps_avg"]["value"].get<double>(), (60 * 5 + 50) / 6.0);
    EXPECT_TRUE(m["fps_avg"]["ci_low"].is_null());
    EXPECT_EQ(m["fps_avg"]["constant"], true);
    for (const auto& [name, metric] : m.items()) EXPECT_EQ(metric["devices"], 200) << name;
  }
  EXPECT_FALSE(control["metrics"]["score_per_round"].contains("p_value"));
  EXPECT_EQ(e["primary_metric"], "rounds_per_device");
  EXPECT_EQ(e["horizon"], "sequential");
  // The score per round: the arm's total score over its scored rounds, as
  // the test computed it; its interval holds the true mean.
  for (const auto& [arm, truth] : {std::pair<std::string, double>{"0.15", 100}, {"0.25", 120}}) {
    const ordered_json& s = Arm(e, arm)["metrics"]["score_per_round"];
    EXPECT_NEAR(s["value"].get<double>(), scoreTotals[arm].first / scoreTotals[arm].second, 1e-9) << arm;
    EXPECT_LT(s["ci_low"].get<double>(), truth) << arm;
    EXPECT_GT(s["ci_high"].get<double>(), truth) << arm;
    EXPECT_LT(s["ci_high"].get<double>() - s["ci_low"].get<double>(), 12) << arm;
  }
  const ordered_json& diff = treated["metrics"]["score_per_round"];
  EXPECT_EQ(diff["role"], "secondary");
  EXPECT_EQ(diff["enough_data"], true);
  EXPECT_LT(diff["p_adjusted"].get<double>(), 0.01);
  EXPECT_EQ(diff["significant"], true);
  EXPECT_LT(diff["diff_ci_low"].get<double>(), 20);
  EXPECT_GT(diff["diff_ci_high"].get<double>(), 20);
  EXPECT_NEAR(diff["lift"].get<double>(), 0.2, 0.03);
  // Rounds are the same on every device: no spread, so nothing to compare,
  // and the primary metric decides nothing.
  EXPECT_TRUE(treated["metrics"]["rounds_per_device"]["diff"].is_null());
  EXPECT_EQ(treated["metrics"]["rounds_per_device"]["significant"], false);
  EXPECT_EQ(e["status"], "collecting");

  // The dashboard shows the same readout.
  const auto page = client.Get("/dashboard");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("id=\"readout\""), std::string::npos);
}

// Casual players (one round) score 60% more per round in the treatment,
// core players (ten rounds) 15% less: the mean of each device's own score
// per round rises, but all the score over all the rounds falls, and that is
// what the readout shows, as the decision of its primary metric.
TEST_P(ExperimentReadoutOn, ScorePerRoundIsTheArmsTotalsAndShowsTheFallAMeanOverDevicesHides) {
  const std::string store = Store();
  if (!skip.empty()) GTEST_SKIP() << skip;
  RunningDevServer dev("XX", store);
  dev.dir.Write("config.json", R"({"_version": "2.0.0",
    "tap_sleep": {"experimentName": "tap_sleep_v1", "primaryMetric": "score_per_round",
                  "values": [{"value": 0.15, "weight": 1}, {"value": 0.25, "weight": 1}]}})");
  auto client = dev.Client();
  std::mt19937_64 rng(31);
  std::uniform_int_distribution<int> noise(-10, 10);
  std::map<std::string, std::pair<double, double>> totals;  // arm → (score, rounds)
  std::map<std::string, double> deviceMeans;                // arm → sum of the devices' own means
  for (const std::string arm : {"0.15", "0.25"}) {
    const bool treated = arm == "0.25";
    for (int d = 0; d < 800; ++d) {
      const bool core = d % 5 == 0;
      const int rounds = core ? 10 : 1;
      const int perRound = core ? (treated ? 850 : 1000) : (treated ? 160 : 100);
      std::vector<Play> plays;
      double sum = 0;
      for (int r = 0; r < rounds; ++r) {
        plays.push_back({.score = perRound + noise(rng)});
        sum += static_cast<double>(*plays.back().score);
      }
      totals[arm].first += sum;
      totals[arm].second += rounds;
      deviceMeans[arm] += sum / rounds;
      Post(client, "flip-" + arm + "-" + std::to_string(d), 1, arm, plays, 1);
    }
  }
  const ordered_json e = Experiment(Readout(client), "tap_sleep_v1");
  EXPECT_EQ(e["primary_metric"], "score_per_round");
  ASSERT_GT(deviceMeans["0.25"], deviceMeans["0.15"]);  // what a mean over devices would have said
  const ordered_json& m = Arm(e, "0.25")["metrics"]["score_per_round"];
  const double control = totals["0.15"].first / totals["0.15"].second;
  const double treated = totals["0.25"].first / totals["0.25"].second;
  EXPECT_NEAR(Arm(e, "0.15")["metrics"]["score_per_round"]["value"].get<double>(), control, 1e-9);
  EXPECT_NEAR(m["value"].get<double>(), treated, 1e-9);
  EXPECT_NEAR(m["diff"].get<double>(), treated - control, 1e-9);
  EXPECT_LT(m["diff_ci_high"].get<double>(), 0);
  EXPECT_EQ(m["role"], "primary");
  EXPECT_EQ(m["significant"], true);
  EXPECT_EQ(e["status"], "winner");
  EXPECT_EQ(e["winner"], "0.15");
  const auto page = client.Get("/dashboard");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("a winner: 0.15"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Databases, ExperimentReadoutOn, testing::Values(Database::SQLite, Database::PostgreSQL),
                         [](const auto& info) { return info.param == Database::SQLite ? "SQLite" : "PostgreSQL"; });

TEST(ExperimentReadout, FlagsASplitThatDoesNotMatchTheServedWeights) {
  struct Case {
    int control, other;
    bool flagged;
  };
  for (const Case c : {Case{140, 60, true}, Case{208, 192, false}}) {
    RunningDevServer dev;
    dev.dir.Write("config.json", kTwoArms);
    auto client = dev.Client();
    for (int d = 0; d < c.control + c.other; ++d) {
      Post(client, "dev-" + std::to_string(d), 1, d < c.control ? "0.15" : "0.25", {{.score = 10}}, 1);
    }
    const ordered_json e = Experiment(Readout(client), "tap_sleep_v1");
    EXPECT_EQ(e["split_broken"], c.flagged) << c.control << "/" << c.other << ": " << e["srm_p_value"];
    EXPECT_EQ(e["srm_p_value"].get<double>() < 0.001, c.flagged);
    const auto page = client.Get("/dashboard");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("class=\"srm-warning\"") != std::string::npos, c.flagged);
  }
}

// Devices in a value of weight 0 are contamination: past 1% of the devices
// the split is reported broken, though the served arms alone match their weights.
TEST(ExperimentReadout, DevicesInAWeightZeroValueBreakTheSplit) {
  for (const int contaminated : {0, 100}) {
    RunningDevServer dev;
    dev.dir.Write("config.json", R"({"_version": "2.0.0",
      "tap_sleep": {"experimentName": "tap_sleep_v1", "values": [{"value": 0.15, "weight": 1},
                    {"value": 0.25, "weight": 1}, {"value": 0.35, "weight": 0}]}})");
    auto client = dev.Client();
    for (int d = 0; d < 1000; ++d) {
      const std::string arm = d < contaminated ? "0.35" : d % 2 ? "0.15" : "0.25";
      Post(client, "dev-" + std::to_string(d), 1, arm, {{.score = 10}}, 1);
    }
    const ordered_json e = Experiment(Readout(client), "tap_sleep_v1");
    EXPECT_EQ(e["contaminated_devices"], contaminated);
    EXPECT_EQ(e["split_broken"], contaminated > 0) << contaminated;
    EXPECT_EQ(e["status"] == "split_broken", contaminated > 0) << contaminated;
    EXPECT_GT(e["srm_p_value"].get<double>(), 0.5);  // the served arms alone are 1:1
  }
}

// An experiment ramped from 9:1 to 1:1: each device is checked against the
// weights of the version it was first assigned under, so the split holds.
// Devices of a version this backend never served are left out, and counted.
TEST(ExperimentReadout, ARampIsNoBrokenSplitAndUnservedVersionsAreLeftOut) {
  RunningDevServer dev;
  const auto serve = [&](const char* version, int control, int other) {
    dev.dir.Write("config.json", std::string(R"({"_version": ")") + version + R"(", "tap_sleep": {"experimentName":
      "tap_sleep_v1", "values": [{"value": 0.15, "weight": )" + std::to_string(control) +
                                     R"(}, {"value": 0.25, "weight": )" + std::to_string(other) + "}]}}");
  };
  serve("3.0.0", 9, 1);
  auto client = dev.Client();
  ASSERT_NE(client.Get("/brimple/config.json")->body.find("3.0.0"), std::string::npos);
  // 900 devices at 9:1, then 1,000 at 1:1 once the ramp is served.
  for (int d = 0; d < 900; ++d) {
    Post(client, "early-" + std::to_string(d), 1, d % 10 ? "0.15" : "0.25", {{.score = 1}}, 1, "tap_sleep_v1", "3.0.0");
  }
  serve("3.1.0", 1, 1);
  // A document is reloaded when it is next served: asked until it is.
  for (int i = 0; i < 2000 && client.Get("/brimple/config.json")->body.find("3.1.0") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int d = 0; d < 1000; ++d) {
    Post(client, "late-" + std::to_string(d), 1, d % 2 ? "0.15" : "0.25", {{.score = 1}}, 1, "tap_sleep_v1", "3.1.0");
  }
  // 40 fresh installs still on the shipped document, all in one arm.
  for (int d = 0; d < 40; ++d) {
    Post(client, "shipped-" + std::to_string(d), 1, "0.15", {{.score = 1}}, 1, "tap_sleep_v1", "0.0.1");
  }
  const ordered_json e = Experiment(Readout(client), "tap_sleep_v1");
  EXPECT_EQ(e["split_broken"], false) << e.dump();
  EXPECT_GT(e["srm_p_value"].get<double>(), 0.001);
  EXPECT_EQ(e["unknown_weight_devices"], 40);
  EXPECT_EQ(e["contaminated_devices"], 0);
  // Against the weights served now (1:1), 1,350 : 550 would be broken.
  EXPECT_EQ(Arm(e, "0.15")["expected_share"], 0.5);
}

// Two games' experiments of one name are two experiments: they never pool,
// and only the game whose document is served has its weights.
TEST(ExperimentReadout, TwoGamesExperimentsOfOneNameNeverPool) {
  RunningDevServer dev;
  dev.dir.Write("config.json", kTwoArms);
  auto client = dev.Client();
  for (int d = 0; d < 6; ++d) {
    ordered_json commons = Commons("dev-" + std::to_string(d));
    if (d >= 4) commons["system"] = "othergame";
    const std::string body = Batch({{.event = "level.lost", .data = {{"score", d < 4 ? 10 : 1000}},
                                     .experiments = ordered_json{{"tap_sleep_v1", "0.15"}}}},
                                   commons);
    ASSERT_EQ(client.Post("/p1", body, "application/json")->status, 200);
  }
  const ordered_json readout = Readout(client);
  ASSERT_EQ(readout["experiments"].size(), 2u) << readout.dump();
  for (const auto& e : readout["experiments"]) {
    const bool ours = e["system"] == "brimple";
    EXPECT_EQ(e["name"], "tap_sleep_v1");
    EXPECT_EQ(e["served"], ours);
    EXPECT_EQ(Arm(e, "0.15")["devices"], ours ? 4 : 2);
    EXPECT_EQ(Arm(e, "0.15")["metrics"]["score_per_round"]["value"], ours ? 10.0 : 1000.0);
  }
}

// GET /api/experiments answers a page of experiments by name.
TEST(ExperimentReadout, TheExperimentsComeInPages) {
  RunningDevServer dev;
  auto client = dev.Client();
  for (int i = 0; i < 5; ++i) Post(client, "dev-" + std::to_string(i), 1, "a", {{.score = 1}}, 1, "exp_" + std::to_string(i));
  const auto page = [&](const std::string& query) {
    const auto res = client.Get("/api/experiments" + query);
    EXPECT_TRUE(res);
    return std::pair{res->status, res->status == 200 ? ordered_json::parse(res->body) : ordered_json()};
  };
  const auto [status, first] = page("?limit=2");
  ASSERT_EQ(status, 200);
  ASSERT_EQ(first["experiments"].size(), 2u);
  EXPECT_EQ(first["experiments"][1]["name"], "exp_1");
  EXPECT_EQ(first["total"], 5);
  EXPECT_EQ(first["next_offset"], 2);
  const auto last = page("?limit=2&offset=4").second;
  ASSERT_EQ(last["experiments"].size(), 1u);
  EXPECT_EQ(last["experiments"][0]["name"], "exp_4");
  EXPECT_TRUE(last["next_offset"].is_null());
  EXPECT_EQ(page("").second["limit"], 50);
  EXPECT_TRUE(page("?offset=9").second["experiments"].empty());
  for (const char* bad : {"?limit=0", "?limit=501", "?limit=x", "?offset=-1", "?limit="}) EXPECT_EQ(page(bad).first, 400) << bad;
}

TEST(ExperimentReadout, ShowsValuesOutsideTheServedArmsAndDevicesInSeveralArms) {
  RunningDevServer dev;
  dev.dir.Write("config.json", kTwoArms);
  auto client = dev.Client();
  // A non-sticky draw: the device played run 1 in "0.15" and run 2 in "0.25".
  Post(client, "switcher", 1, "0.15", {{.score = 10}, {.score = 20}}, 1);
  Post(client, "switcher", 2, "0.25", {{.score = 40}}, 5);
  Post(client, "switcher", 3, "0.3", {{.score = 1}}, 9);
  Post(client, "steady", 1, "0.15", {{.score = 30}}, 1);
  // A value the served experiment does not offer, and an experiment it no
  // longer serves.
  Post(client, "phantom", 1, "0.3", {{.score = 5}}, 1);
  Post(client, "veteran", 1, "blue", {{.score = 7}}, 1, "towercolour_red_blue");

  const ordered_json readout = Readout(client);
  const ordered_json& e = Experiment(readout, "tap_sleep_v1");
  EXPECT_EQ(e["devices_in_several_arms"], 1);
  ASSERT_EQ(e["arms"].size(), 3u);
  EXPECT_EQ(e["arms"][0]["value"], "0.15");  // document order, then the others
  EXPECT_EQ(e["arms"][2]["value"], "0.3");
  EXPECT_EQ(Arm(e, "0.15")["devices"], 2);
  EXPECT_EQ(Arm(e, "0.25")["devices"], 1);
  // Each arm has the device's beacons of that arm only: 10, 20 and 30 in "0.15".
  EXPECT_DOUBLE_EQ(Arm(e, "0.15")["metrics"]["score_per_round"]["value"].get<double>(), (10 + 20 + 30) / 3.0);
  EXPECT_DOUBLE_EQ(Arm(e, "0.25")["metrics"]["score_per_round"]["value"].get<double>(), 40);
  EXPECT_EQ(Arm(e, "0.3")["is_arm"], false);
  EXPECT_EQ(Arm(e, "0.3")["devices"], 2);  // in three arms, counted once among those in several
  EXPECT_EQ(Arm(e, "0.3")["expected_share"], 0.0);
  // One device: a value without an interval, and no test.
  const ordered_json& one = Arm(e, "0.25")["metrics"]["score_per_round"];
  EXPECT_EQ(one["enough_data"], false);
  EXPECT_TRUE(one["ci_low"].is_null());
  EXPECT_TRUE(one["p_value"].is_null());
  EXPECT_TRUE(one["diff"].is_null());
  EXPECT_DOUBLE_EQ(one["lift"].get<double>(), (40 - 20) / 20.0);

  const ordered_json& old = Experiment(readout, "towercolour_red_blue");
  EXPECT_EQ(old["served"], false);
  EXPECT_TRUE(old["srm_p_value"].is_null());
  EXPECT_TRUE(Arm(old, "blue")["expected_share"].is_null());
  EXPECT_EQ(old["control"], "blue");
  // Every metric is there, null where the device has no data.
  const ordered_json& m = Arm(old, "blue")["metrics"];
  for (const char* name : {"rounds_per_device", "score_per_round", "seconds_per_run", "runs_per_device",
                           "errors_per_run", "fps_avg"}) {
    EXPECT_TRUE(m.contains(name)) << name;
  }
}

// The figures of every arm as exact as the store keeps them.
ordered_json Figures(devserver::BeaconStore& store) {
  ordered_json out = ordered_json::array();
  for (const auto& e : store.ExperimentAggregates()) {
    for (const auto& a : e.arms) {
      ordered_json arm = {e.name, a.value, e.devicesInSeveralArms};
      for (const auto& m : a.metrics) {
        arm.push_back(m.n);
        for (int part = 0; part < devserver::RatioSums::kParts; ++part) arm.push_back(std::round(m.part(part).value() * 1e6));
      }
      out.push_back(arm);
    }
    for (const auto& f : e.firstAssignments) out.push_back({e.name, f.configVer, f.value, f.devices});
  }
  return out;
}

// A device taken out of the aggregates (an installation's data deleted)
// leaves them as if it had never sent anything.
TEST(ExperimentReadout, ADeviceTakenOutLeavesTheFiguresOfTheOthers) {
  testsupport::TempDir dir;
  // Eight devices' two runs; dev-5 alone is in "only", and in two arms of
  // tap_sleep_v1. `skipped` leaves a device out.
  const auto fill = [](devserver::BeaconStore& store, int skipped) {
    for (int d = 0; d < 8; ++d) {
      if (d == skipped) continue;
      for (int run = 1; run <= 2; ++run) {
        std::vector<BeaconSpec> beacons;
        for (int i = 0; i < 4; ++i) {
          beacons.push_back({.event = "level.lost", .data = {{"score", 10 * d + i}}, .record_num = run * 10 + i,
                             .experiments = ordered_json{{"tap_sleep_v1", (d + run) % 3 ? "0.15" : "0.25"},
                                                         {"solo", d == 5 ? "only" : "common"}}});
        }
        store.StoreBatch(devserver::ParseBeaconBatch(Batch(beacons, Commons("dev-" + std::to_string(d), run))), NowMs());
      }
    }
    store.RollUp();
  };
  const std::string withPath = (dir / "with.sqlite").string(), withoutPath = (dir / "without.sqlite").string();
  fill(*devserver::OpenBeaconStore(withPath), -1);
  {
    devserver::SqliteConnection c(withPath, false);
    devserver::InWriteTransaction(c, [](devserver::SqlConnection& w) {
      devserver::SummaryChanges removed;
      devserver::RemoveFromExperimentAggregates(w, "dev-5", removed);
      devserver::WriteSharedSummaries(w, removed);
    });
  }
  auto without = devserver::OpenBeaconStore(withoutPath);
  fill(*without, 5);
  auto with = devserver::OpenBeaconStore(withPath);
  const ordered_json expected = Figures(*without);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Figures(*with), expected);
}

// A database written before the readout existed (schema version 2): opening
// it counts the stored beacons into the readout once, with the same result
// as counting them at ingest.
TEST(ExperimentReadout, AnOlderDatabaseIsCountedIntoTheReadoutWhenOpened) {
  testsupport::TempDir dir;
  const std::string path = (dir / "beacons.sqlite").string();
  const auto figures = [](devserver::BeaconStore& store) {
    ordered_json out = ordered_json::array();
    for (const auto& e : store.ExperimentAggregates()) {
      for (const auto& a : e.arms) {
        ordered_json arm = {e.name, a.value, e.devicesInSeveralArms};
        for (const auto& m : a.metrics) {
          arm.push_back(m.n);
          for (int part = 0; part < devserver::RatioSums::kParts; ++part) arm.push_back(std::round(m.part(part).value() * 1e6));
        }
        out.push_back(arm);
      }
    }
    return out;
  };
  ordered_json atIngest;
  {
    auto store = devserver::OpenBeaconStore(path);
    std::mt19937 rng(5);
    for (int d = 0; d < 12; ++d) {
      for (int run = 1; run <= 2; ++run) {
        std::vector<BeaconSpec> beacons;
        for (int i = 0; i < 6; ++i) {
          beacons.push_back({.event = i % 2 ? "level.lost" : "level.start",
                             .data = {{"score", static_cast<int>(rng() % 50)}},
                             .record_num = run * 10 + i,
                             .experiments = ordered_json{{"tap_sleep_v1", (d + run) % 3 ? "0.15" : "0.25"},
                                                         {"speed", std::to_string(d % 2)}}});
        }
        store->StoreBatch(devserver::ParseBeaconBatch(Batch(beacons, Commons("dev-" + std::to_string(d), run))),
                          NowMs());
      }
    }
    atIngest = figures(*store);
  }
  ASSERT_EQ(atIngest.size(), 4u) << atIngest.dump();
  {
    // What version 2 had: no readout tables.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const char* sql : {"DROP TABLE readout_devices", "DROP TABLE readout_runs", "DROP TABLE readout_arms",
                            "DROP TABLE readout_experiments", "UPDATE schema_version SET version = 2"}) {
      ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    sqlite3_close(db);
  }
  auto reopened = devserver::OpenBeaconStore(path);
  EXPECT_EQ(figures(*reopened), atIngest);
  EXPECT_EQ(QueryRows(path, "SELECT version FROM schema_version")[0][0], std::to_string(devserver::kSchemaVersion));
}

}  // namespace
}  // namespace devtest
