#pragma once
// What the remote configuration tests share: a record with one field of each
// kind, a temporary data folder and assets folder, the library instance, a
// real configuration server on 127.0.0.1, and a way to drive the remote
// attempt to its end by running the main-thread queue.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPort.h"
#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/engine/storage/TextAssets.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "zembralib/core/ConfigBase.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/remoteconfig/ExperimentHistory.h"

namespace remoteconfigtest {

// A record with every field kind, on top of the library's base fields.
class TestConfig : public zembra::ConfigRecord<TestConfig, zembra::ConfigBase> {
 public:
  static constexpr const char* kTypeName = "TestConfig";
  std::string title;
  bool enabled = false;
  std::int32_t lives = 0;
  std::int64_t score_cap = 0;
  float tap_sleep = 0;
  double anim_delay = 0;

  static const zembra::ConfigFieldList& StaticFields() {
    static const zembra::ConfigFieldList fields = zembra::ExtendFields(
        zembra::ConfigBase::StaticFields(),
        {
            zembra::ConfigFieldOf("title", &TestConfig::title),
            zembra::ConfigFieldOf("enabled", &TestConfig::enabled),
            zembra::ConfigFieldOf("lives", &TestConfig::lives),
            zembra::ConfigFieldOf("score_cap", &TestConfig::score_cap),
            zembra::ConfigFieldOf("tap_sleep", &TestConfig::tap_sleep),
            zembra::ConfigFieldOf("anim_delay", &TestConfig::anim_delay),
        });
    return fields;
  }
};

// A default document for TestConfig: plain values, one experiment object
// and one plain-array experiment.
inline const char* kDefaultDocument = R"({
  "_version": "1.0.3",
  "trelvo_dev_key": "",
  "ios_app_id": "",
  "session_inactivity_timeout_sec": 300,
  "title": "Brimple",
  "enabled": true,
  "lives": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
  "score_cap": 1000,
  "tap_sleep": {"experimentName": "tap_sleep_v1", "values": [
    {"value": 0.1, "weight": 1}, {"value": 0.2, "weight": 1}, {"value": 0.3, "weight": 1}, {"value": 0.4, "weight": 1},
    {"value": 0.5, "weight": 1}, {"value": 0.6, "weight": 1}, {"value": 0.7, "weight": 1}, {"value": 0.8, "weight": 1}]},
  "anim_delay": 0.5
})";

// A configuration endpoint on 127.0.0.1 that serves one document (or an
// error status) and remembers the last request.
class ConfigServer {
 public:
  ConfigServer() {
    server_.Get("/brimple/config.json", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++requests_;
      lastQuery_ = QueryOf(request);
      response.status = status_;
      response.set_content(document_, "application/json");
    });
    // One request per connection, so stopping never waits out a kept-alive one.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ConfigServer() {
    server_.stop();
    thread_.join();
  }

  void Serve(std::string document, int status = 200) {
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
    status_ = status;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/brimple/config.json"; }
  int Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string LastQuery() const {
    std::lock_guard lock(mutex_);
    return lastQuery_;
  }

 private:
  static std::string QueryOf(const httplib::Request& request) {
    const auto q = request.target.find('?');
    return q == std::string::npos ? "" : request.target.substr(q + 1);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string document_ = "{}";
  int status_ = 200;
  int requests_ = 0;
  std::string lastQuery_;
};

// Nothing listens on the held closed port: the request fails at once.
inline const std::string kUnreachableUrl = testsupport::ClosedLoopbackUrl("/brimple/config.json");

// Runs the main-thread queue until the remote attempt, storing included, is over.
inline void FinishRemoteAttempt(const zembra::RemoteConfigBase& config) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const engine::Task<> attempt = config.RemoteAttemptTask();
  while (!attempt.IsCompleted()) {
    engine::MainThread::RunPending();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the remote attempt did not finish";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  engine::MainThread::RunPending();
}

class RemoteConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::MainThread::SetCurrentAsMain();
    // The expected warnings would drown the output; listeners still get them all.
    engine::Log::SetLevel(engine::LogLevel::Error);
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "assets");
    engine::Application::SetPersistentDataPath(dir_ / "data");
    engine::TextAssets::SetFolder(dir_ / "assets");
    WriteDefault(kDefaultDocument);
    infra_ = std::make_unique<zembra::ZembralibInfra>("test", "brimple", "game", "2.5.1");
    zembra::RemoteConfigBase::SetUnexpectedErrorReporter(
        [this](const std::string& message, std::exception_ptr) {
          std::lock_guard lock(reportMutex_);
          reported_.push_back(message);
        });
  }
  void TearDown() override {
    zembra::RemoteConfigBase::SetUnexpectedErrorReporter(nullptr);
    engine::MainThread::RunPending();
  }

  void WriteDefault(const std::string& document) const { WriteFile(dir_ / "assets" / "defaultConfig.json", document); }
  void WriteData(const std::string& name, const std::string& content) const { WriteFile(dir_ / "data" / name, content); }
  bool HasData(const std::string& name) const { return std::filesystem::exists(dir_ / "data" / name); }
  std::string ReadData(const std::string& name) const { return dir_.Read("data/" + name); }

  // One whole run: construct, drive the remote attempt to its end.
  std::unique_ptr<zembra::RemoteConfig<TestConfig>> Run(const std::string& url) {
    auto config = std::make_unique<zembra::RemoteConfig<TestConfig>>(url);
    FinishRemoteAttempt(*config);
    return config;
  }

  std::vector<std::string> Reported() {
    std::lock_guard lock(reportMutex_);
    return reported_;
  }

  static zembra::ConfigData DataOf(const zembra::RemoteConfigBase& config) {
    return *config.WaitForConfigData().Get();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<zembra::ZembralibInfra> infra_;
  std::mutex reportMutex_;
  std::vector<std::string> reported_;

 private:
  static void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
};

}  // namespace remoteconfigtest
