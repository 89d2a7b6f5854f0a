// Cost of the engine's frame loop on the headless platform: one frame with
// 1,000 objects, each carrying one component that overrides Update (the
// target is under 20 microseconds), and the same frame with nothing in it.
#include <benchmark/benchmark.h>

#include <memory>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

struct Ticker : engine::Component {
  long ticks = 0;
  void Update() override { ++ticks; }
};

void BM_Frame(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
  std::vector<Ticker*> tickers;
  for (int i = 0; i < objects; ++i) tickers.push_back(&engine::GameObject::Create("ticker").AddComponent<Ticker>());
  engine.RunFrames(2);
  for (auto _ : state) engine.Step();
  long total = 0;
  for (auto* t : tickers) total += t->ticks;
  benchmark::DoNotOptimize(total);
  state.counters["objects"] = objects;
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
