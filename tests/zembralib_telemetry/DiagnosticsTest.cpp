// Section profiling and the frame-rate counter, and how both ride on beacons.
#include <limits>
#include <thread>
#include <vector>

#include "zembralib/engine/core/GameObject.h"
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/diagnostics/FPSCounter.h"
#include "zembralib/engine/EngineAlias.h"

namespace telemetrytest {
namespace {

using Json = nlohmann::ordered_json;
using zembra::ProfilingUtils;

TEST(ProfilingUtils, MeasurementsAccumulateUntilFlushed) {
  ProfilingUtils::FlushSections();
  EXPECT_TRUE(ProfilingUtils::FlushSections().empty());  // nothing measured: an empty map
  ProfilingUtils::AddSectionMeasurement("FetchGeo", 120);
  ProfilingUtils::AddSectionMeasurement("FetchGeo", 80);
  {
    auto section = ProfilingUtils::ProfileSection("scoped");
    auto twice = ProfilingUtils::ProfileSection("twice");
    twice.Dispose();
    twice.Dispose();  // every dispose records
  }
  const auto stats = ProfilingUtils::FlushSections();
  EXPECT_EQ(stats.at("FetchGeo"), (std::array<std::int32_t, 2>{200, 2}));
  EXPECT_EQ(stats.at("scoped")[1], 1);
  EXPECT_EQ(stats.at("twice")[1], 2);
  EXPECT_TRUE(ProfilingUtils::FlushSections().empty());
}

TEST(ProfilingUtils, ATotalBeyondThirtyTwoBitsStopsAtTheLimit) {
  ProfilingUtils::FlushSections();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  ProfilingUtils::AddSectionMeasurement("long", kMax);
  ProfilingUtils::AddSectionMeasurement("long", kMax);
  ProfilingUtils::AddSectionMeasurement("back", std::numeric_limits<std::int32_t>::min());
  ProfilingUtils::AddSectionMeasurement("back", -1);
  const auto stats = ProfilingUtils::FlushSections();
  EXPECT_EQ(stats.at("long"), (std::array<std::int32_t, 2>{kMax, 2}));
  EXPECT_EQ(stats.at("back"), (std::array<std::int32_t, 2>{std::numeric_limits<std::int32_t>::min(), 2}));
}

TEST(ProfilingUtils, SectionsFromManyThreadsAreAllCounted) {
  ProfilingUtils::FlushSections();
  std::vector<std::thread> threads;
  std::int32_t flushedCount = 0;
  std::thread flusher([&] {
    for (int i = 0; i < 200; ++i) {
      for (const auto& [name, s] : ProfilingUtils::FlushSections()) flushedCount += s[1];
    }
  });
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) ProfilingUtils::AddSectionMeasurement("s", 1);
    });
  }
  for (auto& t : threads) t.join();
  flusher.join();
  for (const auto& [name, s] : ProfilingUtils::FlushSections()) flushedCount += s[1];
  EXPECT_EQ(flushedCount, 2000);
}

class DiagnosticsTest : public TelemetryTest {};

TEST_F(DiagnosticsTest, TheFrameRateCounterReportsEachCompletedPeriod) {
  auto& counter = engine::GameObject::Create("fps").AddComponent<zembra::FPSCounter>();
  engine().targetFrameRate = 60;
  engine().RunFrames(60 * 5 - 10);
  EXPECT_TRUE(counter.GetData().is_null());  // the first period has not ended
  engine().RunSeconds(0.4);
  const Json data = counter.GetData();
  ASSERT_FALSE(data.is_null());
  EXPECT_EQ(data.dump(), R"({"fps_avg":60,"fps_duration":5.0})");

  // After a long suspension each frame closes one overdue period: the first
  // one holds the frames counted before it (the 12 after the first period
  // closed at 5.03 s and the one that closes it: 13 frames over 5 s, whole
  // frames per second, 2), the later ones read 0 fps.
  platform().AdvanceClock(60.0);
  engine().RunFrames(1);
  EXPECT_EQ(counter.CurrentFps, 2);
  engine().RunFrames(1);
  EXPECT_EQ(counter.CurrentFps, 0);
}

TEST_F(DiagnosticsTest, BeaconsCarryTheFrameRateAndTheSectionsMeasuredSinceThePreviousBeacon) {
  zembra::ZembralibInfra infra("dev", "brimple");  // its root object carries the counter
  engine().targetFrameRate = 60;
  engine().RunSeconds(5.5);
  ProfilingUtils::AddSectionMeasurement("FetchGeo", 30);
  zembra::BeaconSender::Info("first");
  zembra::BeaconSender::Info("second");
  zembra::BeaconSender::Activate(0);
  ASSERT_TRUE(WaitFor(zembra::BeaconSender::FinalFlush()));
  const auto beacons = server.Beacons();
  // The library's creation recorded "app.open" first, before any frame ran.
  ASSERT_EQ(beacons.size(), 3u);
  EXPECT_EQ(beacons[0]["event"], "app.open");
  EXPECT_TRUE(beacons[0]["fps_data"].is_null());
  EXPECT_EQ(beacons[1]["fps_data"].dump(), R"({"fps_avg":60,"fps_duration":5.0})");
  EXPECT_EQ(beacons[1]["profiles"]["FetchGeo"].dump(), "[30,1]");
  EXPECT_EQ(beacons[2]["profiles"].dump(), "{}");
}

}  // namespace
}  // namespace telemetrytest
