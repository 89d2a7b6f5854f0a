// Beacons stored per second through HTTP by brimple-devserver processes on
// one throwaway PostgreSQL server: 8 clients, each posting batches of 50
// game-like beacons over a keep-alive connection, into one collector, then
// spread over three (clients 0, 3, 6 to the first, …); with the server's
// default commits, then with commits that do not wait for the disk. The
// ratios, measured in the same run, are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "bench/devserver/BenchBatches.h"
#include "zembralib/engine/core/Log.h"
#include "tests/devserver/ChildProcess.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/store/PostgresConnection.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

constexpr int kClients = 8;
constexpr int kBatchSize = 50;
constexpr int kBatchesPerClient = 40;  // per iteration: 8 × 40 × 50 = 16,000 beacons

// Beacons per second of each run, by (waits for the disk, collectors).
std::map<std::pair<bool, int>, double> measured;

// One server of each kind for the whole run; each benchmark writes to a
// database of its own. The server's defaults: every commit waits for its
// WAL flush to disk. Else commits that do not wait (synchronous_commit
// off): what the collectors and the database's locks cost, apart from the
// disk's flushes.
testsupport::PostgresServer& Postgres(bool flushWait) {
  static testsupport::PostgresServer waiting;
  static testsupport::PostgresServer notWaiting({"synchronous_commit=off"});
  return flushWait ? waiting : notWaiting;
}

void Ingest(benchmark::State& state) {
  const bool flushWait = state.range(0) != 0;
  const int collectorCount = static_cast<int>(state.range(1));
  engine::Log::SetLevel(engine::LogLevel::Warning);
  auto& postgres = Postgres(flushWait);
  if (!postgres.running()) {
    state.SkipWithError(("no PostgreSQL: " + postgres.whyNot()).c_str());
    for (auto _ : state) {
    }
    return;
  }
  // The library calls this again with more iterations: a new database each time.
  static int databases = 0;
  const std::string name = "ingest_" + std::to_string(++databases);
  devserver::PostgresConnection(postgres.Uri()).Execute("CREATE DATABASE " + name);
  const std::string db = postgres.Uri(name);

  std::vector<std::unique_ptr<devtest::ChildProcess>> collectors;
  std::vector<int> ports;
  for (int i = 0; i < collectorCount; ++i) {
    collectors.push_back(std::make_unique<devtest::ChildProcess>(
        std::vector<std::string>{DEVSERVER_EXE, "--port", "0", "--db", db}));
  }
  for (auto& c : collectors) {
    const std::string port = c->WaitForStderr(R"(listening on http://127\.0\.0\.1:(\d+))");
    if (port.empty()) {
      state.SkipWithError(("a collector did not start: " + c->stderrText()).c_str());
      for (auto _ : state) {
      }
      return;
    }
    ports.push_back(std::stoi(port));
  }

  // Bodies are built outside the timing; each iteration posts installations
  // of its own, so every beacon is new to the store.
  std::mt19937 rng(7);
  std::vector<std::vector<std::string>> bodies(kClients);
  std::int64_t stored = 0;
  double seconds = 0;
  int iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bodies = devbench::ClientBodies(rng, "cluster-bench-" + std::to_string(iteration), kClients, kBatchesPerClient,
                                    kBatchSize);
    ++iteration;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int failed = devbench::PostFromClients(ports, bodies);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) state.SkipWithError("some batches were not stored");
    stored += std::int64_t{kClients} * kBatchesPerClient * kBatchSize;
  }
  state.SetItemsProcessed(stored);
  state.counters["beacons_per_s"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
  if (seconds > 0) measured[{flushWait, collectorCount}] = static_cast<double>(stored) / seconds;
  for (auto& c : collectors) c->Signal(SIGTERM);
  for (auto& c : collectors) c->WaitAtMost(std::chrono::seconds(20));
}
BENCHMARK(Ingest)
    ->ArgNames({"flush_wait", "collectors"})
    ->Args({1, 1})
    ->Args({1, 3})
    ->Args({0, 1})
    ->Args({0, 3})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const bool flushWait : {true, false}) {
    const auto one = measured.find({flushWait, 1}), three = measured.find({flushWait, 3});
    if (one == measured.end() || three == measured.end()) continue;
    std::printf("%s: three collectors / one collector: %.0f / %.0f beacons/s = %.2f\n",
                flushWait ? "commits wait for the disk" : "commits do not wait (synchronous_commit off)",
                three->second, one->second, three->second / one->second);
  }
  return 0;
}
