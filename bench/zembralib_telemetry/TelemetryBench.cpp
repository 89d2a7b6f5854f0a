// Costs of the telemetry path: stamping and queueing one beacon on the main
// thread, serialising and posting batches to a loopback logging endpoint, and
// the whole program from a headless start to its first post.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/Application.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/headless/HeadlessPlatform.h"
#include "tests/support/TelemetryServer.h"
#include "tests/support/TempDir.h"
#include "zembralib/core/HttpUtils.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/telemetry/BeaconSender.h"

namespace {

using zembra::BeaconSender;

// A headless engine and the library instance over a throwaway data folder.
struct Library {
  testsupport::TempDir dir;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<zembra::ZembralibInfra> infra;
  Library() {
    engine::Log::SetLevel(engine::LogLevel::Warning);
    zembra::HttpUtils::GlobalInit();
    engine::Application::SetPersistentDataPath(dir.path());
    engine = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessPlatform>());
    BeaconSender::ResetForTesting();
    zembra::PersistedData::ResetForTesting();
    infra = std::make_unique<zembra::ZembralibInfra>("dev", "brimple", "game", "1.0.0");
  }
  ~Library() {
    BeaconSender::ResetForTesting();
    infra.reset();
    engine.reset();
  }
};

// Stamp and enqueue, no data (the sender is inactive, so nothing is sent).
void BM_TrackBeacon(benchmark::State& state) {
  Library library;
  std::size_t queued = 0;
  for (auto _ : state) {
    BeaconSender::TrackBeacon("info", "app.keepalive");
    if (++queued == 20000) {
      state.PauseTiming();
      BeaconSender::ResetForTesting();
      BeaconSender::Commons();
      queued = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackBeacon);

// Batches of range(0) beacons with a small data map, serialised and posted
// to a loopback endpoint that parses nothing and answers {}.
void BM_FlushThroughput(benchmark::State& state) {
  Library library;
  testsupport::TelemetryServer server;
  BeaconSender::SetLoggingServerUrl(server.Url("/p1"));
  // A long interval: beacons wait in the queue until the flush we time.
  BeaconSender::Activate(1000000000);
  const auto batch = static_cast<int>(state.range(0));
  const nlohmann::ordered_json data = {{"level_num", 3}, {"score", 27}};
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < batch; ++i) BeaconSender::Info("level.lost", data);
    state.ResumeTiming();
    BeaconSender::FinalFlush().Get();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  BeaconSender::SetLoggingServerUrl("");
}
BENCHMARK(BM_FlushThroughput)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program, headless, from its start to the first batch received, with
// all three endpoints answering at once on loopback.
void BM_ProcessStartToFirstPost(benchmark::State& state) {
  const char* exe = std::getenv("BRIMPLE_EXE");
  const std::string program = exe != nullptr ? exe : BRIMPLE_EXE;
  for (auto _ : state) {
    testsupport::TelemetryServer server;
    server.ServeConfig(R"({"_version": "0.0.1"})");  // older than the shipped document: nothing to apply
    testsupport::TempDir dir;
    const std::string url = server.Url();
    const auto started = std::chrono::steady_clock::now();
    std::fflush(nullptr);  // the child must not write out our buffers
  const pid_t child = fork();
    if (child == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(program.c_str(), program.c_str(), "--headless", "--autoplay", "--rounds", "1", "--seed", "1",
            "--data-dir", dir.path().c_str(), "--config-url", url.c_str(), "--logging-url", url.c_str(),
            "--geo-url", url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const bool posted = server.WaitForPosts(1, std::chrono::seconds(10));
    const auto firstPost = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(child, &status, 0);
    if (!posted) {
      state.SkipWithError("no post arrived");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(firstPost - started).count());
    state.SetLabel("first event: " + server.Beacons().front()["event"].get<std::string>());
  }
}
BENCHMARK(BM_ProcessStartToFirstPost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
