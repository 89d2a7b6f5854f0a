// What parsing one large valid batch costs in memory: every allocation of
// the process is counted (global operator new), and each case reports the
// peak of live bytes while ParseBeaconBatch runs, over the body's size
// (peak_per_body_byte, the body itself not counted), and what the parsed
// batch keeps once the parse returns (kept_per_body_byte). Batches of game-like
// beacons near the 5 MB cap, and of beacons with large event data. The
// *_Stored cases count the parse and the store's write of the batch into
// SQLite together (SQLite's own pages, allocated apart, are not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/devserver/BenchBatches.h"
#include "tools/devserver/ingest/BeaconBatch.h"
#include "tools/devserver/store/BeaconStore.h"
#include "zembralib/engine/EngineAlias.h"
#include "zembralib/engine/core/Log.h"

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

// Each block carries its size in front of it, so a delete knows what it frees.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::int64_t live = liveBytes += static_cast<std::int64_t>(size);
  std::int64_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return block + kHeader;
}

void Free(void* p) noexcept {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  liveBytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

// A batch of `beacons` game-like beacons; `dataBytes` > 0 gives each a data
// document holding a text of that many bytes.
std::string LargeBatch(int beacons, std::size_t dataBytes, const std::string& device = "memory") {
  std::mt19937 rng(11);
  auto specs = devbench::GameLikeBeacons(rng, beacons, 1, devtest::NowMs());
  if (dataBytes) {
    for (auto& s : specs) s.data["note"] = std::string(dataBytes, 'n');
  }
  return devtest::Batch(specs, devtest::Commons(device));
}

void MeasureParse(benchmark::State& state, const std::string& body) {
  double peak = 0, kept = 0;
  for (auto _ : state) {
    const std::int64_t before = liveBytes.load();
    peakBytes = before;
    auto batch = devserver::ParseBeaconBatch(body);
    kept = static_cast<double>(liveBytes.load() - before);
    peak = static_cast<double>(peakBytes.load() - before);
    benchmark::DoNotOptimize(batch);
  }
  const auto size = static_cast<double>(body.size());
  state.counters["body_mb"] = size / 1e6;
  state.counters["peak_per_body_byte"] = peak / size;
  state.counters["kept_per_body_byte"] = kept / size;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

// About 5 MB of the game's own beacons (about 430 bytes each).
void BM_ParseMemory_GameBeacons(benchmark::State& state) { MeasureParse(state, LargeBatch(11500, 0)); }
BENCHMARK(BM_ParseMemory_GameBeacons)->Unit(benchmark::kMillisecond);

// About 5 MB in 1,000 beacons whose event data is 4 kB of text each.
void BM_ParseMemory_LargeData(benchmark::State& state) { MeasureParse(state, LargeBatch(1000, 4000)); }
BENCHMARK(BM_ParseMemory_LargeData)->Unit(benchmark::kMillisecond);

// The batch parsed and written, as the collector does with a posted body:
// each iteration a batch of a new installation, so every beacon is written.
void MeasureStored(benchmark::State& state, int beacons, std::size_t dataBytes) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  testsupport::TempDir dir;
  const auto store = devserver::OpenBeaconStore((dir / "memory.sqlite").string());
  double peak = 0, size = 0;
  int iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string body = LargeBatch(beacons, dataBytes, "memory-" + std::to_string(iteration++));
    size = static_cast<double>(body.size());
    state.ResumeTiming();
    const std::int64_t before = liveBytes.load();
    peakBytes = before;
    const auto result = store->StoreBatch(devserver::ParseBeaconBatch(body), devtest::NowMs());
    peak = std::max(peak, static_cast<double>(peakBytes.load() - before));
    if (result.stored != beacons) state.SkipWithError("a beacon was not stored");
  }
  state.counters["body_mb"] = size / 1e6;
  state.counters["peak_per_body_byte"] = peak / size;
}

void BM_ParseMemory_GameBeacons_Stored(benchmark::State& state) { MeasureStored(state, 11500, 0); }
BENCHMARK(BM_ParseMemory_GameBeacons_Stored)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParseMemory_LargeData_Stored(benchmark::State& state) { MeasureStored(state, 1000, 4000); }
BENCHMARK(BM_ParseMemory_LargeData_Stored)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

BENCHMARK_MAIN();
