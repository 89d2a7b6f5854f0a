// Costs of the task library: a task created and awaited through the pool,
// awaits of finished tasks, the pool's throughput for trivial jobs, and how late
// a 1 ms delay ends.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "zembralib/engine/tasks/Tasks.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

using engine::Task;

// One task created, run on the pool and awaited by a blocked caller, per iteration.
void BM_RunAndGetRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine::Run([] { return 1; }).Get());
  }
}
BENCHMARK(BM_RunAndGetRoundTrip)->UseRealTime();

Task<long> AwaitChain(int count) {
  co_await engine::ThreadPool::Shared().SwitchTo();
  long sum = 0;
  for (int i = 0; i < count; ++i) sum += co_await engine::Run([i] { return i; });
  co_return sum;
}

// A coroutine on the pool creating tasks and awaiting each: creation, the job
// hop and the continuation hop, with no blocked thread. Reports time per await.
void BM_CreateAndAwaitOnPool(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(AwaitChain(count).Get());
  state.counters["per_await"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreateAndAwaitOnPool)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

Task<int> Immediate(int value) { co_return value; }
Task<long> AwaitFinished(int count) {
  long sum = 0;
  for (int i = 0; i < count; ++i) sum += co_await Immediate(i);
  co_return sum;
}

// Coroutine creation plus an await that finds the task finished (no pool hop).
void BM_CreateAndAwaitFinished(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(AwaitFinished(1).Get());
}
BENCHMARK(BM_CreateAndAwaitFinished);

// Trivial jobs posted and waited for; items/s is jobs/s.
void PostAndDrain(benchmark::State& state, engine::ThreadPool& pool) {
  const int jobs = static_cast<int>(state.range(0));
  std::atomic<int> done{0};
  for (auto _ : state) {
    done.store(0, std::memory_order_relaxed);
    for (int i = 0; i < jobs; ++i) {
      pool.Post([&done] { done.fetch_add(1, std::memory_order_relaxed); });
    }
    while (done.load(std::memory_order_acquire) < jobs) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * jobs);
}

void BM_PoolThroughput(benchmark::State& state) { PostAndDrain(state, engine::ThreadPool::Shared()); }

// The pool size of the smallest machine we run on: max(2, cores) with 2 cores.
void BM_PoolThroughputTwoWorkers(benchmark::State& state) {
  static engine::ThreadPool pool(2);
  PostAndDrain(state, pool);
}
BENCHMARK(BM_PoolThroughputTwoWorkers)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolThroughput)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolThroughput)->Arg(10000)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// One 1 ms delay at a time, each awaited: the time past 1 ms is how late the
// timer thread wakes and the waiter hears of it.
void BM_DelayOneMillisecond(benchmark::State& state) {
  for (auto _ : state) engine::Delay(std::chrono::milliseconds(1)).Get();
}
BENCHMARK(BM_DelayOneMillisecond)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
