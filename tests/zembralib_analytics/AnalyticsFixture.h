#pragma once
// A running headless engine with the preference store in a temporary data
// folder, the library instance with its local configuration, a fresh beacon
// sender (inactive: beacons queue), the recording analytics service, and a
// log of every analytics event as the facade recorded it. A test that wants
// beacons on the wire starts a BeaconServer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "packages/analytics_service/AnalyticsService.h"
#include "packages/analytics_service/RecordingAnalyticsService.h"
#include "tests/support/GameShapedConfig.h"
#include "tests/support/TempDir.h"
#include "tests/zembralib_core/TestHttpServer.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/ZembraAnalyticsBase.h"
#include "zembralib/engine/EngineAlias.h"

namespace analyticstest {

using Json = nlohmann::ordered_json;

// One event as the facade recorded it, with the session it belonged to.
struct Event {
  std::string level;
  std::string name;
  Json data;
  int session;
  bool onMainThread;
};

// Records the beacon batches posted to "/p1".
class BeaconServer {
 public:
  BeaconServer() {
    server_.server().Post("/p1", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        batches_.push_back(Json::parse(request.body));
      }
      changed_.notify_all();
      response.set_content("{}", "application/json");
    });
    server_.Start();
  }
  std::string Url() const { return server_.Url("/p1"); }

  // Every posted beacon so far, in order.
  std::vector<Json> Beacons() {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const Json& batch : batches_)
      for (const Json& beacon : batch["beacons"]) out.push_back(beacon);
    return out;
  }
  // Waits until at least n beacons have arrived (false after 10 s).
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t count = 0;
      for (const Json& batch : batches_) count += batch["beacons"].size();
      return count >= n;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> batches_;
  // Last, so it stops (and no handler runs) before the records go.
  zcoretest::TestHttpServer server_;
};

class AnalyticsTest : public ::testing::Test {
 protected:
  AnalyticsTest() {
    engine::Application::SetPersistentDataPath(dir.path());
    auto platform = std::make_unique<engine::HeadlessPlatform>();
    platform_ = platform.get();
    engine_ = std::make_unique<engine::Engine>(std::move(platform));
    engine_->AddSystem(std::make_unique<engine::PreferenceStore>(dir / "prefs.json"));
    engine_->targetFrameRate = 60;
    zembra::BeaconSender::ResetForTesting();
    zembra::BeaconSender::SetLoggingServerUrl("");  // telemetry off unless a test posts to its server
    zembra::PersistedData::ResetForTesting();
    auto service = std::make_unique<zembra::analytics_service::RecordingAnalyticsService>();
    service_ = service.get();
    zembra::analytics_service::AnalyticsService::SetBackend(std::move(service));
    listener_ = zembra::ZembraAnalyticsBase::AddListener(
        [this](const std::string& level, const std::string& name, const Json& data) {
          events.push_back({level, name, data, zembra::PersistedData::SessionNumber(),
                            engine::MainThread::IsMainThread()});
        });
  }
  ~AnalyticsTest() override {
    zembra::ZembraAnalyticsBase::RemoveListener(listener_);
    // Nothing of this test may still run when the next one starts: the
    // library's start-up, the stored files, the posts, and the beacons that
    // other threads handed to the main thread (forwarded log errors).
    if (infra_) {
      PumpUntil([this] { return infra_->AsyncInitComplete(); });
      // Storing the drawn experiment values comes after the attempt's signal.
      const engine::Task<> attempt = infra_->RemoteConfigBase()->RemoteAttemptTask();
      PumpUntil([&] { return attempt.IsCompleted(); });
    }
    // Flushes start on the main thread only, and the last flush waits for
    // every one started before it. So it is awaited without running the
    // main-thread queue: a job run meanwhile (a forwarded error of a failed
    // post) would start a flush behind it that could still be posting, and
    // rebuilding the commons from the stored counters, while the next test
    // resets them.
    for (int round = 0; round < 10; ++round) {
      engine::MainThread::RunPending();
      if (zembra::BeaconSender::IsActivated()) {
        const engine::Task<> last = zembra::BeaconSender::FinalFlush();
        last.Wait(std::chrono::seconds(10));
      }
      if (engine::MainThread::PendingCount() == 0 && zembra::BeaconSender::QueuedCount() == 0) break;
    }
    infra_.reset();  // no more log forwarding
    engine_.reset();
    zembra::analytics_service::AnalyticsService::SetBackend(nullptr);
    zembra::BeaconSender::ResetForTesting();
    zembra::PersistedData::ResetForTesting();
  }

  // The library with its configuration from the shipped default document
  // (no remote address), as the game's start-up builds it. Its creation
  // sends "app.open"; the log of events starts after it unless kept.
  zembra::ZembralibInfra& StartLibrary(bool keepStartUpEvents = false) {
    infra_ = std::make_unique<zembra::ZembralibInfra>();
    infra_->Init<testsupport::GameShapedConfig>();
    if (!keepStartUpEvents) {
      events.clear();
      service_->calls.clear();
    }
    return *infra_;
  }
  std::shared_ptr<zembra::ConfigBase> Config() const { return infra_->RemoteConfigBase()->GetConfigBase(); }

  // Sends beacons from now on to a loopback server.
  void PostTo(BeaconServer& server) {
    zembra::BeaconSender::SetLoggingServerUrl(server.Url());
    zembra::BeaconSender::Activate(0);
  }

  // Runs the main-thread queue until done() holds (false after 10 s).
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      engine::MainThread::RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::vector<Event> Named(const std::string& name) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.name);
    return out;
  }

  testsupport::TempDir dir;
  std::vector<Event> events;
  engine::HeadlessPlatform* platform_ = nullptr;
  std::unique_ptr<engine::Engine> engine_;
  zembra::analytics_service::RecordingAnalyticsService* service_ = nullptr;
  std::unique_ptr<zembra::ZembralibInfra> infra_;

 private:
  std::uint64_t listener_ = 0;
};

}  // namespace analyticstest
