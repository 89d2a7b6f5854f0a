// What the beacons say of the local time zone, in fixed zones other than
// UTC: the commons' offset and each beacon's local time and date.
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/zembralib_telemetry/TelemetryFixture.h"

namespace telemetrytest {
namespace {

using Json = nlohmann::ordered_json;
using zembra::BeaconSender;

// The process's zone (TZ) for the length of a test, and back after it.
class TimeZoneTest : public TelemetryTest {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    TelemetryTest::SetUp();
  }
  void TearDown() override {
    TelemetryTest::TearDown();
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(TimeZoneTest, TheCommonsCarryTheZonesOffsetAndBeaconsItsLocalTime) {
  // Zones without summer time; POSIX counts the offset west of UTC, hence
  // the inverted signs. At 2030-01-01 00:30:00 UTC.
  const struct {
    const char* tz;
    int offsetMinutes;
    const char* localTime;
    const char* localDate;
  } zones[] = {
      {"<+0545>-5:45", 345, "06:15:00", "2030-01-01"},
      {"<-0330>3:30", -210, "21:00:00", "2029-12-31"},
  };
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.tz);
    NewProcess();
    UseZone(zone.tz);
    const std::size_t before = server.Posts().size();
    FixedClock clock(1'893'457'800'000);
    BeaconSender::Activate(0);
    BeaconSender::Info("zoned");
    ASSERT_TRUE(WaitFor(BeaconSender::FinalFlush()));
    const auto posts = server.Posts();
    ASSERT_EQ(posts.size(), before + 1);
    EXPECT_EQ(posts.back()["common"]["timezone_offset_min"], zone.offsetMinutes);
    const Json& beacon = posts.back()["beacons"][0];
    EXPECT_EQ(beacon["time_ms"], clock.now());
    EXPECT_EQ(beacon["local_time"], zone.localTime);
    EXPECT_EQ(beacon["local_date"], zone.localDate);
  }
}

}  // namespace
}  // namespace telemetrytest
