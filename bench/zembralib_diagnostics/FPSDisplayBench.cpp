// The frame statistics overlay's cost per frame with every line shown (all
// ten markers and the frame timings present): capture, smoothing and text.
// Target: under 50 us per frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/diagnostics/FPSDisplay.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// Every marker present, with values that move a little every frame.
class AllMarkers : public zembra::FrameStatsSource {
 public:
  long frame = 0;
  bool HasMarker(zembra::FrameMarker) const override { return true; }
  std::int64_t MarkerNanoseconds(zembra::FrameMarker m) const override {
    return 250'000 + 100'000 * static_cast<int>(m) + (frame % 7) * 13'000;
  }
  bool HasGpuFrameTime() const override { return true; }
  void CaptureFrameTimings() override { ++frame; }
  int GetLatestTimings(int count, zembra::FrameTimingRecord* out) override {
    for (int i = 0; i < count; ++i) out[i] = {4.0 + (frame % 5) * 0.1, 2.5, 1};
    return count;
  }
  int TargetFrameRate() const override { return 60; }
  void SetTargetFrameRate(int) override {}
  int VSyncCount() const override { return 1; }
  int VSyncsPerSecond() const override { return 60; }
};

void BM_OverlayFrameAllLines(benchmark::State& state) {
  engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
  engine.Start();
  auto& overlay = engine::GameObject::Create("FPSDisplay").AddComponent<zembra::FPSDisplay>();
  overlay.source = std::make_shared<AllMarkers>();
  zembra::FPSDisplay::updateTimeMS = 2.0f;  // the MU figure too
  engine.Step();
  for (auto _ : state) {
    overlay.deltaTime = 0.0166f;
    overlay.Update();
    overlay.LateUpdate();
    benchmark::DoNotOptimize(overlay.guiText.data());
  }
  zembra::FPSDisplay::updateTimeMS = -1.0f;
}
BENCHMARK(BM_OverlayFrameAllLines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
