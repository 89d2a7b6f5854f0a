// Run, session and record counters in the preference store: within a run,
// across runs, and the session rule around the configured time-out.
#include "tests/zembralib_telemetry/TelemetryFixture.h"
#include "zembralib/core/RecordNumbers.h"
#include "zembralib/core/GameLifecycleEvents.h"
#include "zembralib/core/TimeUtils.h"
#include "zembralib/core/ZembraPrefs.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/engine/EngineAlias.h"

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
    // Record 0 went to the run's "app.open" (numbered by the outbox writer).
    ASSERT_TRUE(PumpUntil([] { return zembra::RecordNumbers::Peek() == 1; }));
    EXPECT_EQ(PersistedData::GetRecordNumAndAdvance(), 1);
    EXPECT_EQ(PersistedData::GetRecordNumAndAdvance(), 2);
  }
  zembra::ZembraPrefs::SetLong("first_run_unix_time_ms", 1234);
  NewProcess();
  auto infra = StartRun();
  EXPECT_EQ(PersistedData::CurrentRunNumber(), 1);
  EXPECT_EQ(PersistedData::FirstRunUnixTimeMs(), 1234);
  ASSERT_TRUE(PumpUntil([] { return zembra::RecordNumbers::Peek() == 4; }));  // this run's "app.open" took 3
  EXPECT_EQ(PersistedData::GetRecordNumAndAdvance(), 4);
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
  const std::int64_t runStart = zembra::GameLifecycleEvents::StartUnixTimeMs();
  // Returning without having left changes nothing: the session stays the
  // one the run's "app.open" loaded.
  PersistedData::MarkSessionActive();
  EXPECT_EQ(engine::PlayerPrefs::GetInt("last_session_num"), 1);

  EXPECT_EQ(PersistedData::SessionNumber(), 0);
  EXPECT_EQ(PersistedData::SessionNumber(), 0);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("last_session_num"), 1);  // advanced once
  EXPECT_EQ(PersistedData::SessionStartUnixTimeMs(), runStart);

  // The time-out is 300 s. Absences up to it, to the millisecond, keep the
  // session: a time-out read as milliseconds (or tenths of a second) would
  // already split at the first of them.
  FixedClock clock(runStart + 60'000);
  for (const std::int64_t gap : {299'999, 300'000}) {
    PersistedData::MarkSessionInactive();
    clock.Advance(gap);
    PersistedData::MarkSessionActive();
    EXPECT_EQ(PersistedData::SessionNumber(), 0) << gap;
    EXPECT_EQ(PersistedData::SessionStartUnixTimeMs(), runStart) << gap;
  }

  // One millisecond longer opens the next session, which starts at the return.
  PersistedData::MarkSessionInactive();
  clock.Advance(300'001);
  PersistedData::MarkSessionActive();
  EXPECT_EQ(PersistedData::SessionNumber(), 1);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("last_session_num"), 2);
  EXPECT_EQ(PersistedData::SessionStartUnixTimeMs(), clock.now());

  // The next run starts at the next number.
  infra.reset();
  NewProcess();
  infra = StartRun();
  EXPECT_EQ(PersistedData::SessionNumber(), 2);
}

TEST_F(PersistedDataTest, WithATimeOutOfZeroAnyAbsenceOfAMillisecondSplits) {
  auto infra = StartRun();
  SetTimeout(*infra, 0);
  FixedClock clock(zembra::GameLifecycleEvents::StartUnixTimeMs() + 1000);
  PersistedData::MarkSessionInactive();
  PersistedData::MarkSessionActive();  // back within the same millisecond: a gap equal to the time-out
  EXPECT_EQ(PersistedData::SessionNumber(), 0);
  PersistedData::MarkSessionInactive();
  clock.Advance(1);
  PersistedData::MarkSessionActive();
  EXPECT_EQ(PersistedData::SessionNumber(), 1);
  EXPECT_EQ(PersistedData::SessionStartUnixTimeMs(), clock.now());
}

// A beacon's session time counts from its session's start, its run time
// from the run's start.
TEST_F(PersistedDataTest, BeaconsCountTheirSessionTimeFromTheSessionsStart) {
  auto infra = StartRun();
  const std::int64_t runStart = zembra::GameLifecycleEvents::StartUnixTimeMs();
  FixedClock clock(runStart + 10'000);
  PersistedData::MarkSessionInactive();
  clock.Advance(400'000);  // longer than the 300 s time-out
  PersistedData::MarkSessionActive();
  const std::int64_t sessionStart = clock.now();
  clock.Advance(1234);
  zembra::BeaconSender::Activate(0);
  zembra::BeaconSender::Info("in the second session");
  ASSERT_TRUE(WaitFor(zembra::BeaconSender::FinalFlush()));
  Json beacon;
  for (const auto& b : server.Beacons())
    if (b["event"] == "in the second session") beacon = b;
  ASSERT_TRUE(beacon.is_object());
  EXPECT_EQ(beacon["session_num"], 1);
  EXPECT_EQ(beacon["time_ms"], sessionStart + 1234);
  EXPECT_EQ(beacon["session_ms"], 1234);
  EXPECT_EQ(beacon["run_ms"], sessionStart + 1234 - runStart);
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
