#pragma once
// What the telemetry tests share: a headless engine over a temporary data
// folder and assets folder, the library's static state back to a fresh
// process, the three endpoints on a real server on 127.0.0.1, and waits that
// keep running the main-thread queue.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/storage/TextAssets.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TelemetryServer.h"
#include "tests/support/TempDir.h"
#include "zembralib/core/ConfigBase.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/TimeUtils.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/diagnostics/ProfilingUtils.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/GeoLocationUtils.h"
#include "zembralib/engine/EngineAlias.h"

namespace telemetrytest {

// The library's wall clock (TimeUtils) held at a time the test moves, so
// absences and records fall on the millisecond the test says; the system
// clock again once it goes.
class FixedClock {
 public:
  explicit FixedClock(std::int64_t unixTimeMs) : now_(unixTimeMs) { zembra::TimeUtils::SetForTesting(now_); }
  ~FixedClock() { zembra::TimeUtils::SetForTesting(std::nullopt); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  void Advance(std::int64_t ms) { zembra::TimeUtils::SetForTesting(now_ += ms); }
  std::int64_t now() const { return now_; }

 private:
  std::int64_t now_;
};

class TestConfig : public zembra::ConfigRecord<TestConfig, zembra::ConfigBase> {
 public:
  static constexpr const char* kTypeName = "TestConfig";
  std::int32_t speed = 0;
  static const zembra::ConfigFieldList& StaticFields() {
    static const zembra::ConfigFieldList fields =
        zembra::ExtendFields(zembra::ConfigBase::StaticFields(), {zembra::ConfigFieldOf("speed", &TestConfig::speed)});
    return fields;
  }
};

// Version 1.0.3, a session time-out of 300 s and one experiment.
inline const char* kDefaultDocument = R"({
  "_version": "1.0.3",
  "trelvo_dev_key": "",
  "ios_app_id": "",
  "session_inactivity_timeout_sec": 300,
  "speed": {"experimentName": "speed_v1", "values": [{"value": 1, "weight": 1}, {"value": 2, "weight": 1}]}
})";

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Application::SetPersistentDataPath(dir.path() / "data");
    std::filesystem::create_directories(dir.path() / "assets");
    dir.Write("assets/defaultConfig.json", kDefaultDocument);
    engine::TextAssets::SetFolder(dir.path() / "assets");
    NewProcess();
    zembra::BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
    zembra::GeoLocationUtils::SetGeoLocationUrl(server.Url("/"));
  }
  void TearDown() override {
    // Nothing of this test may still be running when the next one starts.
    PumpUntil([this] {
      for (const auto& task : background_)
        if (!task.IsCompleted()) return false;
      return true;
    });
    // The last flush waits for every one started before it, and flushes
    // start on the main thread only; so it is awaited without running the
    // main-thread queue, where a job (a forwarded error of a failed post)
    // could start a flush behind it that would still be posting while the
    // next test resets the counters.
    for (int round = 0; round < 10; ++round) {
      engine::MainThread::RunPending();
      if (zembra::BeaconSender::IsActivated()) zembra::BeaconSender::FinalFlush().Wait(std::chrono::seconds(10));
      if (engine::MainThread::PendingCount() == 0 && zembra::BeaconSender::QueuedCount() == 0) break;
    }
    zembra::BeaconSender::ResetForTesting();
    engine_.reset();
    engine::MainThread::RunPending();
  }

  // The library's static state as a new process on the same installation
  // finds it (the preference file is kept).
  void NewProcess() {
    if (engine_) {
      // The earlier process quit cleanly: its record counter is exact.
      zembra::BeaconSender::Shutdown();
      engine::PlayerPrefs::Save();
      engine_.reset();
    }
    zembra::BeaconSender::ResetForTesting();
    zembra::PersistedData::ResetForTesting();
    zembra::GeoLocationUtils::ResetForTesting();
    zembra::ProfilingUtils::FlushSections();
    auto platform = std::make_unique<engine::HeadlessPlatform>();
    platform_ = platform.get();
    engine_ = std::make_unique<engine::Engine>(std::move(platform));
  }

  // A library start-up whose work (the remote attempt, the asynchronous
  // start-up) must be over before the test ends.
  void Started(const zembra::ZembralibInfra& infra) {
    if (infra.RemoteConfigBase()) background_.push_back(infra.RemoteConfigBase()->RemoteAttemptTask());
    if (infra.AsyncInitTask().Valid()) background_.push_back(infra.AsyncInitTask());
  }

  // A new process on a new installation: nothing stored.
  void FreshInstallation() {
    NewProcess();
    engine::PlayerPrefs::Store().DeleteAll();
    std::filesystem::remove(dir.path() / "data" / "prefs.json");
    ForgetOutbox();
  }

  // What earlier runs left in the outbox is gone (cases that count posts).
  void ForgetOutbox() { std::filesystem::remove_all(dir.path() / "data" / "outbox"); }

  // Runs the main-thread queue until `done` holds (false after `limit`).
  static bool PumpUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      engine::MainThread::RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  static bool WaitFor(const engine::Task<>& task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return PumpUntil([&] { return task.IsCompleted(); }, limit);
  }

  engine::Engine& engine() { return *engine_; }
  engine::HeadlessPlatform& platform() { return *platform_; }

  testsupport::TempDir dir;
  testsupport::TelemetryServer server;

 private:
  std::unique_ptr<engine::Engine> engine_;
  engine::HeadlessPlatform* platform_ = nullptr;
  std::vector<engine::Task<>> background_;
};

// The sender's own cases: a library instance, then an empty outbox (without
// the "app.open" that the library's creation recorded).
class SenderTest : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    infra = std::make_unique<zembra::ZembralibInfra>("dev", "brimple", "game", "1.2.3");
    FreshSender();
  }
  // The sender as a fresh process finds it, with nothing of the last one
  // left to come: the reset stops its threads, then the main-thread jobs
  // they left (the error beacons of failed posts) run and go with a second
  // reset, and the outbox is forgotten.
  void FreshSender() {
    zembra::BeaconSender::ResetForTesting();
    engine::MainThread::RunPending();
    zembra::BeaconSender::ResetForTesting();
    ForgetOutbox();
  }
  void TearDown() override {
    TelemetryTest::TearDown();
    infra.reset();
  }
  // Everything sent so far has been answered (or a post failed since).
  void Settle(std::chrono::seconds limit = std::chrono::seconds(10)) {
    ASSERT_TRUE(WaitFor(zembra::BeaconSender::FinalFlush(), limit));
  }

  std::unique_ptr<zembra::ZembralibInfra> infra;
};

}  // namespace telemetrytest
