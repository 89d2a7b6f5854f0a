// Beacons stored per second by the devserver from concurrent clients on
// loopback: 8 clients, each posting batches of 50 beacons over a keep-alive
// connection, answered only once committed. SQLite, then PostgreSQL; then
// the SQLite store alone, without HTTP.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "bench/devserver/BenchBatches.h"
#include "engine/core/Log.h"
#include "tests/support/PostgresServer.h"

namespace {

constexpr int kClients = 8;
constexpr int kBatchSize = 50;
constexpr int kBatchesPerClient = 40;  // per iteration: 8 × 40 × 50 = 16,000 beacons

// CPU time of the whole process (every thread: the server's and the
// clients'), in microseconds. Less disturbed than wall time by other work
// on a shared machine.
double ProcessCpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void RunIngest(benchmark::State& state, const std::string& db) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  testsupport::TempDir dir;
  dir.Write("config.json", devtest::RunningDevServer::ReadFile(devtest::SourceDir() + "/assets/defaultConfig.json"));
  auto config = std::make_shared<devserver::ConfigDocument>(dir / "config.json");
  std::shared_ptr<devserver::BeaconStore> store =
      devserver::OpenBeaconStore(db.empty() ? (dir / "bench.sqlite").string() : db);
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();

  // Bodies are built outside the timing: the figure is the server's. Each
  // iteration posts installations of its own, so every beacon is new to
  // the store (a repeated key would be refused as a duplicate).
  std::mt19937 rng(7);
  std::vector<std::vector<std::string>> bodies(kClients);
  std::int64_t stored = 0;
  int iteration = 0;
  double cpuMicros = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int c = 0; c < kClients; ++c) {
      bodies[c].clear();
      const auto installation = "bench-" + std::to_string(iteration) + "-" + std::to_string(c);
      for (int b = 0; b < kBatchesPerClient; ++b) {
        bodies[c].push_back(devtest::Batch(
            devbench::GameLikeBeacons(rng, kBatchSize, b * kBatchSize, devtest::NowMs()), devtest::Commons(installation)));
      }
    }
    ++iteration;
    state.ResumeTiming();
    const double cpuBefore = ProcessCpuMicros();
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", server.port());
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // as the game's HTTP client does
        for (const auto& body : bodies[c]) {
          const auto r = client.Post("/p1", body, "application/json");
          if (!r || r->status != 200) ++failed;
        }
      });
    }
    for (auto& t : clients) t.join();
    cpuMicros += ProcessCpuMicros() - cpuBefore;
    if (failed) state.SkipWithError("some batches were not stored");
    stored += std::int64_t{kClients} * kBatchesPerClient * kBatchSize;
  }
  state.SetItemsProcessed(stored);
  state.counters["beacons_per_s"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_beacon"] = cpuMicros / static_cast<double>(std::max<std::int64_t>(1, stored));
  server.Stop();
}

// The store alone on SQLite, from one thread: batches already parsed, of
// installations new to the store, written one transaction each. The cost of
// the store's own work (the key's index among it), without HTTP or parsing.
void BM_StoreBatch_SQLite(benchmark::State& state) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  testsupport::TempDir dir;
  const auto store = devserver::OpenBeaconStore((dir / "store.sqlite").string());
  constexpr int kBatches = 100;
  std::mt19937 rng(7);
  std::int64_t stored = 0;
  int iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<devserver::BeaconBatch> batches;
    const std::string installation = "store-" + std::to_string(iteration++);
    for (int b = 0; b < kBatches; ++b) {
      batches.push_back(devserver::ParseBeaconBatch(devtest::Batch(
          devbench::GameLikeBeacons(rng, kBatchSize, b * kBatchSize, devtest::NowMs()), devtest::Commons(installation))));
    }
    state.ResumeTiming();
    for (const auto& batch : batches) store->StoreBatch(batch, devtest::NowMs());
    stored += std::int64_t{kBatches} * kBatchSize;
  }
  state.SetItemsProcessed(stored);
}
BENCHMARK(BM_StoreBatch_SQLite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Ingest_SQLite(benchmark::State& state) { RunIngest(state, ""); }
BENCHMARK(BM_Ingest_SQLite)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void IngestPostgres(benchmark::State& state, std::vector<std::string> serverOptions) {
  testsupport::PostgresServer postgres(std::move(serverOptions));
  if (!postgres.running()) {
    state.SkipWithError(("no PostgreSQL: " + postgres.whyNot()).c_str());
    for (auto _ : state) {
    }
    return;
  }
  RunIngest(state, postgres.Uri());
}

// The server's defaults: every commit waits for its WAL flush to disk.
void BM_Ingest_PostgreSQL(benchmark::State& state) { IngestPostgres(state, {}); }
BENCHMARK(BM_Ingest_PostgreSQL)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with commits that do not wait for the disk (synchronous_commit
// off): what the devserver itself costs, apart from the disk's flushes.
void BM_Ingest_PostgreSQL_NoFlushWait(benchmark::State& state) { IngestPostgres(state, {"synchronous_commit=off"}); }
BENCHMARK(BM_Ingest_PostgreSQL_NoFlushWait)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
