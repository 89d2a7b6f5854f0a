// Beacons stored per second by the devserver from concurrent clients on
// loopback: 8 clients, each posting batches of 50 beacons over a keep-alive
// connection, answered only once committed. SQLite, then PostgreSQL; then
// the SQLite store alone, without HTTP. The *_VsRaw cases measure, in the
// same run and alternating, the database's own limit for the same rows
// written through sqlite3 and libpq directly (raw_beacons_per_s) and the
// whole path until the summaries hold every batch (beacons_per_s), for
// batches of 50 and of 500 beacons, and print their ratio (ratio_to_raw).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "bench/devserver/BenchBatches.h"
#include "bench/devserver/RawBaseline.h"
#include "zembralib/engine/core/Log.h"
#include "tests/support/PostgresServer.h"
#include "tools/devserver/store/SqlBeaconStore.h"
#include "zembralib/engine/EngineAlias.h"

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
  auto config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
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
    bodies = devbench::ClientBodies(rng, "bench-" + std::to_string(iteration), kClients, kBatchesPerClient, kBatchSize);
    ++iteration;
    state.ResumeTiming();
    const double cpuBefore = ProcessCpuMicros();
    const int failed = devbench::PostFromClients({server.port()}, bodies);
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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Beacons per iteration of a *_VsRaw case, whatever the batch size.
constexpr int kBeaconsPerRound = 16'000;

// The same batches' rows for the raw writers, encoded before the timing
// (the raw limit is the database's, not the encoding's): per client, each
// batch's values and, for PostgreSQL, its COPY text.
struct RawRows {
  std::vector<std::vector<devserver::BeaconBatch>> batches;  // the values point into these
  std::vector<std::vector<std::vector<devserver::SqlParam>>> values;
  std::vector<std::vector<std::string>> copyText;
};

RawRows EncodeRows(const std::vector<std::vector<std::string>>& bodies) {
  RawRows rows;
  rows.batches.resize(bodies.size());
  rows.values.resize(bodies.size());
  rows.copyText.resize(bodies.size());
  for (std::size_t c = 0; c < bodies.size(); ++c) {
    for (const auto& body : bodies[c]) rows.batches[c].push_back(devserver::ParseBeaconBatch(body));
    for (const auto& batch : rows.batches[c]) {
      auto& values = rows.values[c].emplace_back();
      devserver::AppendBeaconRows(values, batch, 1, devtest::NowMs());
      rows.copyText[c].push_back(devbench::CopyText(values));
    }
  }
  return rows;
}

// The raw limit: SQLite from one connection (it has one writer at a time),
// PostgreSQL from one connection per client, in parallel.
double RawSeconds(std::deque<devbench::RawSqlite>* sqlite, std::deque<devbench::RawPostgres>* postgres,
                  const RawRows& rows) {
  const auto start = std::chrono::steady_clock::now();
  if (postgres) {
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < rows.copyText.size(); ++c) {
      threads.emplace_back([&, c] {
        for (const auto& text : rows.copyText[c]) (*postgres)[c].WriteBatch(text);
      });
    }
    for (auto& t : threads) t.join();
  } else {
    for (const auto& client : rows.values) {
      for (const auto& values : client) (*sqlite)[0].WriteBatch(values);
    }
  }
  return Seconds(start);
}

// The whole path: every batch posted and answered, then its summaries
// rolled up, as a dashboard read would roll them up before reading: ingest
// is done only once the dashboard's figures hold it. (Waiting for the
// background roll-up instead would time its period, not its work.)
template <typename Watcher>
double WholePathSeconds(int port, devserver::BeaconStore& store, const std::vector<std::vector<std::string>>& bodies,
                        Watcher& watcher, std::atomic<int>& failed, double& rollUpSeconds) {
  const auto start = std::chrono::steady_clock::now();
  failed += devbench::PostFromClients({port}, bodies);
  const auto posted = std::chrono::steady_clock::now();
  store.RollUp();
  rollUpSeconds += Seconds(posted);
  while (watcher.Count("SELECT COUNT(*) FROM pending_summaries") != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Seconds(start);
}

// Raw limit and whole path, alternating in each iteration, into one store,
// with batches of state.range(0) beacons from kClients clients.
void RunVsRaw(benchmark::State& state, const std::string& db, bool postgres) {
  engine::Log::SetLevel(engine::LogLevel::Warning);
  const int batchSize = static_cast<int>(state.range(0));
  const int batchesPerClient = kBeaconsPerRound / (kClients * batchSize);
  testsupport::TempDir dir;
  dir.Write("config.json", devtest::RunningDevServer::ReadFile(devtest::SourceDir() + "/assets/defaultConfig.json"));
  auto config = devserver::ConfigCatalog::OneApp("brimple", dir / "config.json");
  const std::string where = db.empty() ? (dir / "bench.sqlite").string() : db;
  std::shared_ptr<devserver::BeaconStore> store = devserver::OpenBeaconStore(where);
  devserver::DevServer server({"127.0.0.1", 0, config, store, "XX"});
  server.Start();
  std::deque<devbench::RawSqlite> sqlite;
  std::deque<devbench::RawPostgres> pg;
  if (postgres) {
    for (int c = 0; c <= kClients; ++c) pg.emplace_back(db);  // the last one watches the pending rows
  } else {
    sqlite.emplace_back(where);
  }
  std::mt19937 rng(7);
  double rawSeconds = 0, wholeSeconds = 0, rollUpSeconds = 0;
  std::int64_t beacons = 0;
  int iteration = 0;
  std::atomic<int> failed{0};
  for (auto _ : state) {
    const auto tag = std::to_string(batchSize) + "-" + std::to_string(iteration++);
    const auto rawRows = EncodeRows(devbench::ClientBodies(rng, "raw-" + tag, kClients, batchesPerClient, batchSize));
    const auto wholeBodies = devbench::ClientBodies(rng, "whole-" + tag, kClients, batchesPerClient, batchSize);
    rawSeconds += RawSeconds(postgres ? nullptr : &sqlite, postgres ? &pg : nullptr, rawRows);
    wholeSeconds += postgres ? WholePathSeconds(server.port(), *store, wholeBodies, pg.back(), failed, rollUpSeconds)
                             : WholePathSeconds(server.port(), *store, wholeBodies, sqlite[0], failed, rollUpSeconds);
    beacons += std::int64_t{kClients} * batchesPerClient * batchSize;
  }
  if (failed) state.SkipWithError("some batches were not stored");
  const auto rate = [&](double seconds) { return seconds > 0 ? static_cast<double>(beacons) / seconds : 0.0; };
  state.counters["raw_beacons_per_s"] = rate(rawSeconds);
  state.counters["beacons_per_s"] = rate(wholeSeconds);
  state.counters["ratio_to_raw"] = rate(rawSeconds) > 0 ? rate(wholeSeconds) / rate(rawSeconds) : 0.0;
  state.counters["rollup_share"] = wholeSeconds > 0 ? rollUpSeconds / wholeSeconds : 0.0;  // of the whole path
  server.Stop();
}

void BM_Ingest_SQLite_VsRaw(benchmark::State& state) { RunVsRaw(state, "", false); }
BENCHMARK(BM_Ingest_SQLite_VsRaw)->Arg(50)->Arg(500)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ingest_PostgreSQL_VsRaw(benchmark::State& state) {
  testsupport::PostgresServer postgres;
  if (!postgres.running()) {
    state.SkipWithError(("no PostgreSQL: " + postgres.whyNot()).c_str());
    for (auto _ : state) {
    }
    return;
  }
  RunVsRaw(state, postgres.Uri(), true);
}
BENCHMARK(BM_Ingest_PostgreSQL_VsRaw)->Arg(50)->Arg(500)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
