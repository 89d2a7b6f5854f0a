// What an analytics event costs the main thread: collecting the 90 run
// properties, and "app.open" with them through the beacon sender (stamped
// and queued; the sender is inactive, so nothing is serialised or posted).
#include <benchmark/benchmark.h>

#include <memory>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "tests/support/TempDir.h"
#include "zembralib/core/PersistedData.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/ZembraAnalytics.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/Json.h"

namespace {

// A headless engine with the library on a throwaway data folder.
struct Running {
  Running() {
    engine::Log::SetLevel(engine::LogLevel::None);
    engine::Application::SetPersistentDataPath(dir.path());
    engine = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessPlatform>());
    engine->AddSystem(std::make_unique<engine::PreferenceStore>(dir / "prefs.json"));
    zembra::BeaconSender::ResetForTesting();
    zembra::PersistedData::ResetForTesting();
    infra = std::make_unique<zembra::ZembralibInfra>("dev", "brimple", "game", "1.0.0");
  }
  ~Running() {
    engine.reset();
    infra.reset();
    zembra::BeaconSender::ResetForTesting();
  }
  testsupport::TempDir dir;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<zembra::ZembralibInfra> infra;
};

void BM_GetRunProps(benchmark::State& state) {
  Running running;
  for (auto _ : state) benchmark::DoNotOptimize(zembra::ZembraAnalyticsBase::GetRunProps());
}
BENCHMARK(BM_GetRunProps);

void BM_AppOpen(benchmark::State& state) {
  Running running;
  int queued = 0;
  for (auto _ : state) {
    zembra::ZembraAnalytics::App_Open();
    if (++queued == 1000) {
      // The inactive sender keeps every beacon: empty the queue now and then, off the clock.
      state.PauseTiming();
      zembra::BeaconSender::ResetForTesting();
      queued = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_AppOpen);

}  // namespace

BENCHMARK_MAIN();
