// Run, session and record counters in the preference store: within a run,
// across runs, and the session rule around the configured time-out.
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/GameLifecycleEvents.h"
#include "zembralib/core/TimeUtils.h"
#include "zembralib/core/ZembraPrefs.h"
#include "zembralib/core/ZembralibInfra.h"

namespace telemetrytest {
namespace {

using Json = nlohmann::ordered_json;
using zembra::PersistedData;

class PersistedDataTest : public TelemetryTest {
 protected:
  // A run of the library with its configuration resolved from the default document.
  std::unique_ptr<zembra::ZembralibInfra> StartRun() {
    auto infra = std::make_unique<zembra::ZembralibInfra>("dev", "brimple", "game", "1.2.3", "");
    infra->Init<TestConfig>();
    Started(*infra);
    return infra;
  }
  void SetTimeout(zembra::ZembralibInfra& infra, std::int32_t seconds) {
    infra.RemoteConfigBase()->GetConfigBase()->session_inactivity_timeout_sec = seconds;
  }
  static void WaitForNextMillisecond() {
    const std::int64_t start = zembra::TimeUtils::UnixTimeMs();
    while (zembra::TimeUtils::UnixTimeMs() <= start) std::this_thread::yield();
  }
};

TEST_F(PersistedDataTest, RunsAndRecordsCountOnAcrossRuns) {
  {
    auto infra = StartRun();
    EXPECT_EQ(PersistedData::CurrentRunNumber(), 0);
    EXPECT_EQ(engine::PlayerPrefs::GetInt("runs_seen"), 1);
    EXPECT_EQ(PersistedData::FirstRunUnixTimeMs(), zembra::GameLifecycleEvents::StartUnixTimeMs());
    EXPECT_EQ(zembra::ZembraPrefs::GetLong("first_run_unix_time_ms"), PersistedData::FirstRunUnixTimeMs());
    EXPECT_EQ(engine::PlayerPrefs::GetString("earliest_version"), engine::Application::version());
    PersistedData::MarkRunStart();  // a second mark in the same run changes nothing
    EXPECT_EQ(PersistedData::CurrentRunNumber(), 0);
    // Record 0 went to the run's "app.open".
    EXPECT_EQ(PersistedData::GetRecordNumAndAdvance(), 1);
    EXPECT_EQ(PersistedData::GetRecordNumAndAdvance(), 2);
  }
  zembra::ZembraPrefs::SetLong("first_run_unix_time_ms", 1234);
  NewProcess();
  auto infra = StartRun();
  EXPECT_EQ(PersistedData::CurrentRunNumber(), 1);
  EXPECT_EQ(PersistedData::FirstRunUnixTimeMs(), 1234);
  EXPECT_EQ(PersistedData::GetRecordNumAndAdvance(), 4);  // after this run's "app.open" (3)
}

TEST_F(PersistedDataTest, AnUnusableStoredFirstRunTimeIsReplacedByThisRunsStart) {
  for (const char* stored : {"", "not a number", "0"}) {
    NewProcess();
    engine::PlayerPrefs::SetString("zembra_long_first_run_unix_time_ms", stored);
    PersistedData::MarkRunStart();
    EXPECT_EQ(PersistedData::FirstRunUnixTimeMs(), zembra::GameLifecycleEvents::StartUnixTimeMs()) << stored;
    EXPECT_EQ(zembra::ZembraPrefs::GetLong("first_run_unix_time_ms"), zembra::GameLifecycleEvents::StartUnixTimeMs());
  }
}

TEST_F(PersistedDataTest, SessionsSplitOnlyAfterAnAbsenceLongerThanTheTimeOut) {
  auto infra = StartRun();
  // Returning without having left changes nothing: the session stays the
  // one the run's "app.open" loaded.
  PersistedData::MarkSessionActive();
  EXPECT_EQ(engine::PlayerPrefs::GetInt("last_session_num"), 1);

  EXPECT_EQ(PersistedData::SessionNumber(), 0);
  EXPECT_EQ(PersistedData::SessionNumber(), 0);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("last_session_num"), 1);  // advanced once
  EXPECT_EQ(PersistedData::SessionStartUnixTimeMs(), zembra::GameLifecycleEvents::StartUnixTimeMs());

  // An absence within the time-out (300 s) keeps the session.
  PersistedData::MarkSessionInactive();
  WaitForNextMillisecond();
  PersistedData::MarkSessionActive();
  EXPECT_EQ(PersistedData::SessionNumber(), 0);
  EXPECT_EQ(PersistedData::SessionStartUnixTimeMs(), zembra::GameLifecycleEvents::StartUnixTimeMs());

  // With a time-out of 0, any absence of at least 1 ms starts the next session.
  SetTimeout(*infra, 0);
  PersistedData::MarkSessionInactive();
  WaitForNextMillisecond();
  PersistedData::MarkSessionActive();
  const std::int64_t back = zembra::TimeUtils::UnixTimeMs();
  EXPECT_EQ(PersistedData::SessionNumber(), 1);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("last_session_num"), 2);
  EXPECT_LE(PersistedData::SessionStartUnixTimeMs(), back);
  EXPECT_GT(PersistedData::SessionStartUnixTimeMs(), zembra::GameLifecycleEvents::StartUnixTimeMs());

  // The next run starts at the next number.
  infra.reset();
  NewProcess();
  infra = StartRun();
  EXPECT_EQ(PersistedData::SessionNumber(), 2);
}

TEST_F(PersistedDataTest, AGapEqualToTheTimeOutKeepsTheSession) {
  auto infra = StartRun();
  SetTimeout(*infra, 0);
  // A time-out of 0 and an absence of 0 ms: leaving and coming back within
  // one millisecond (tried until it happens).
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::int32_t before = PersistedData::SessionNumber();
    const std::int64_t left = zembra::TimeUtils::UnixTimeMs();
    PersistedData::MarkSessionInactive();
    PersistedData::MarkSessionActive();
    if (zembra::TimeUtils::UnixTimeMs() == left) {
      EXPECT_EQ(PersistedData::SessionNumber(), before);
      return;
    }
  }
  GTEST_SKIP() << "never left and came back within one millisecond";
}

TEST_F(PersistedDataTest, CountryIsNoneUntilStored) {
  EXPECT_FALSE(PersistedData::Country().has_value());
  PersistedData::SetCountry("DE");
  engine::PlayerPrefs::SetString("country_code", "FR");  // the cached value is what counts now
  EXPECT_EQ(PersistedData::Country(), "DE");
  NewProcess();
  EXPECT_EQ(PersistedData::Country(), "FR");
}

TEST_F(PersistedDataTest, BeaconsCarryConsecutiveRecordNumbersAndTheRunAcrossRuns) {
  {
    auto infra = StartRun();
    zembra::BeaconSender::Activate(0);
    zembra::BeaconSender::Info("one");
    zembra::BeaconSender::Info("two");
    ASSERT_TRUE(WaitFor(zembra::BeaconSender::FinalFlush()));
  }
  NewProcess();
  zembra::BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
  auto infra = StartRun();
  zembra::BeaconSender::Activate(0);
  zembra::BeaconSender::Info("three");
  ASSERT_TRUE(WaitFor(zembra::BeaconSender::FinalFlush()));
  // AsyncInit's own activation may have joined in: look at ours only.
  std::vector<std::pair<int, int>> seen;  // (record_num, run_num)
  for (const auto& post : server.Posts()) {
    for (const auto& b : post["beacons"]) seen.emplace_back(b["record_num"], post["common"]["run_num"]);
  }
  // Each run opens with its "app.open".
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}));
}

}  // namespace
}  // namespace telemetrytest
