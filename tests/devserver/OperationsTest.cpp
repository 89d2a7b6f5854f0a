// What a studio's operations read: /healthz with the database there and
// gone, /metrics read by a parser of the Prometheus text format, and one
// structured log line per refused request.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/devserver/BatchFixture.h"
#include "tests/support/LogCapture.h"
#include "zembralib/engine/EngineAlias.h"

namespace devtest {
namespace {

// The samples of a Prometheus text exposition, keyed "name{labels}" as
// written. Fails the test on a line that is not of the format: a sample
// whose family has no TYPE, a malformed label set, a value that is not a
// number, a histogram whose buckets are not cumulative or whose +Inf bucket
// is not its count.
std::map<std::string, double> ParsePrometheus(const std::string& text) {
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;
  std::istringstream in(text);
  std::string line;
  const std::regex typeLine(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
  const std::regex sampleLine(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="(\\.|[^"\\])*")(,[a-zA-Z_][a-zA-Z0-9_]*="(\\.|[^"\\])*")*\})? ([^ ]+))");
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("# HELP ", 0) == 0) continue;
    std::smatch m;
    if (std::regex_match(line, m, typeLine)) {
      EXPECT_FALSE(types.count(m[1])) << "a second TYPE for " << m[1];
      types[m[1]] = m[2];
      continue;
    }
    if (!std::regex_match(line, m, sampleLine)) {
      ADD_FAILURE() << "not a sample line: " << line;
      continue;
    }
    std::string family = m[1];
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s = suffix;
      if (!types.count(family) && family.size() > s.size() && family.compare(family.size() - s.size(), s.size(), s) == 0) {
        family.resize(family.size() - s.size());
      }
    }
    EXPECT_TRUE(types.count(family)) << "no TYPE before " << line;
    std::size_t used = 0;
    const std::string value = m[7];
    double number = 0;
    try {
      number = value == "+Inf" ? INFINITY : std::stod(value, &used);
      if (value != "+Inf") {
        EXPECT_EQ(used, value.size()) << line;
      }
    } catch (const std::exception&) {
      ADD_FAILURE() << "not a number: " << line;
    }
    EXPECT_FALSE(samples.count(m[1].str() + m[2].str())) << "twice: " << line;
    samples[m[1].str() + m[2].str()] = number;
  }
  for (const auto& [family, type] : types) {
    if (type != "histogram") continue;
    double last = 0;
    // Buckets in the order of their bounds.
    std::vector<std::pair<double, double>> buckets;
    const std::regex le(family + R"re(_bucket\{le="([^"]+)"\})re");
    for (const auto& [key, value] : samples) {
      std::smatch m;
      if (std::regex_match(key, m, le)) buckets.emplace_back(m[1] == "+Inf" ? INFINITY : std::stod(m[1]), value);
    }
    std::sort(buckets.begin(), buckets.end());
    EXPECT_FALSE(buckets.empty()) << family;
    for (const auto& [bound, count] : buckets) {
      EXPECT_GE(count, last) << family << " le=" << bound;
      last = count;
    }
    EXPECT_TRUE(!buckets.empty() && std::isinf(buckets.back().first)) << family << " has no +Inf bucket";
    EXPECT_EQ(last, samples[family + "_count"]) << family;
  }
  return samples;
}

TEST(Operations, MetricsCountWhatWasStoredRefusedAndAnswered) {
  RunningDevServer dev;
  auto client = dev.Client();
  testsupport::LogCapture log;
  ASSERT_EQ(client.Post("/p1", Batch({{.record_num = 1}, {.record_num = 2}}), "application/json")->status, 200);
  ASSERT_EQ(client.Post("/p1", Batch({{.record_num = 2}, {.record_num = 3}}), "application/json")->status, 200);
  ASSERT_EQ(client.Post("/p1", "{}", "application/json")->status, 400);
  ASSERT_EQ(client.Post("/p1", "[]", "application/json")->status, 400);
  ASSERT_EQ(client.Get("/nothing%0A%5Berror%5D%20forged")->status, 404);
  const std::string badLength = RawExchange(
      dev.server->port(), "POST /p1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n", std::chrono::seconds(30));
  ASSERT_EQ(badLength.rfind("HTTP/1.1 400", 0), 0u) << badLength;

  const auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
  auto samples = ParsePrometheus(metrics->body);
  EXPECT_EQ(samples["brimple_batches_stored_total"], 2);
  EXPECT_EQ(samples["brimple_beacons_stored_total"], 3);
  EXPECT_EQ(samples["brimple_beacons_duplicate_total"], 1);
  EXPECT_EQ(samples[R"(brimple_requests_refused_total{reason="invalid_batch"})"], 2);
  EXPECT_EQ(samples[R"(brimple_requests_refused_total{reason="not_found"})"], 1);
  EXPECT_EQ(samples[R"(brimple_requests_refused_total{reason="bad_length"})"], 1);
  EXPECT_EQ(samples[R"(brimple_requests_refused_total{reason="too_large"})"], 0);
  // Every request a worker answered before this one.
  EXPECT_EQ(samples["brimple_request_duration_seconds_count"], 5);
  EXPECT_GT(samples["brimple_request_duration_seconds_sum"], 0);
  // Each bound as written, and the same number as the one counted under.
  EXPECT_NE(metrics->body.find(R"(brimple_request_duration_seconds_bucket{le="0.0025"})"), std::string::npos);
  for (std::size_t i = 0; i < devserver::ServiceMetrics::kBuckets.size(); ++i) {
    EXPECT_EQ(std::stod(devserver::ServiceMetrics::kBucketLabels[i]), devserver::ServiceMetrics::kBuckets[i]);
  }
  // This client's connection at least.
  EXPECT_GE(samples["brimple_open_connections"], 1);

  // One line per refusal, its fields as key=value, nothing forged.
  const auto lines = log.Of(engine::LogType::Warning);
  int refusals = 0;
  for (const auto& line : lines) {
    if (line.find("refused status=") == std::string::npos) continue;
    ++refusals;
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(refused status=\d{3} reason=[a-z_]+ remote="127\.0\.0\.1")")))
        << line;
  }
  EXPECT_EQ(refusals, 4);
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// A browser's request for the page's icon, on every dashboard visit, is
// answered empty and quietly: no warning, no refusal counted, and the
// connection goes on to the next request.
TEST(Operations, TheBrowsersIconRequestIsAnsweredEmptyWithoutAWarning) {
  RunningDevServer dev;
  auto client = dev.Client();
  testsupport::LogCapture log;
  for (int i = 0; i < 2; ++i) {
    const auto icon = client.Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 204);
    EXPECT_EQ(icon->body, "");
  }
  EXPECT_EQ(client.Get("/healthz")->status, 200);
  EXPECT_EQ(log.Of(engine::LogType::Warning), std::vector<std::string>{});
  auto samples = ParsePrometheus(client.Get("/metrics")->body);
  EXPECT_EQ(samples[R"(brimple_requests_refused_total{reason="not_found"})"], 0);
}

TEST(Operations, HealthIs200WhileTheDatabaseAnswersAnd503OnceItIsGone) {
  RunningDevServer dev;
  auto client = dev.Client();
  const auto healthy = client.Get("/healthz");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->status, 200);
  EXPECT_EQ(nlohmann::json::parse(healthy->body), nlohmann::json({{"status", "ok"}}));
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dev.dbPath() + suffix);
  // The answer of the last probe may stand for a moment.
  const auto gone = HealthOnceItIsNot(client, 200);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 503);
  // Asking did not make an empty database in its place.
  EXPECT_FALSE(std::filesystem::exists(dev.dbPath()));
}

}  // namespace
}  // namespace devtest
